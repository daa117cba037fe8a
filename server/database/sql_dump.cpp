// The text written here must stay byte for byte the text of the sqlite3 shell's
// ".dump", so that a dump reloads with the shell and compares with its own.
#include "server/database/sql_dump.h"

#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct DumpState
{
	sqlite3* db;
	platform::OutputFile& out;
	bool writableSchema = false;
	int errors = 0;
};

void Put(platform::OutputFile& out, const std::string& text)
{
	out.Write(text);
}

void Put(platform::OutputFile& out, const char* text)
{
	out.Write(text, std::strlen(text));
}

// The quote an identifier needs in the dump: '"' unless it is a plain
// identifier (letter or "_" first, then letters, digits, "_") and no keyword.
char QuoteChar(const char* name)
{
	if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_')
		return '"';
	int i = 0;
	for (; name[i] != 0; ++i)
	{
		if (!std::isalnum(static_cast<unsigned char>(name[i])) && name[i] != '_')
			return '"';
	}
	return sqlite3_keyword_check(name, i) ? '"' : 0;
}

// The name, in the quote when one is given, quotes inside doubled.
std::string Quoted(const char* name, char quote)
{
	if (quote == 0)
		return name;
	std::string out(1, quote);
	for (const char* p = name; *p != 0; ++p)
	{
		out += *p;
		if (*p == quote)
			out += quote;
	}
	out += quote;
	return out;
}

std::string Identifier(const char* name)
{
	return Quoted(name, QuoteChar(name));
}

// A replacement marker that does not occur in the text.
std::string UnusedString(const char* text, const char* first, const char* second)
{
	if (std::strstr(text, first) == nullptr)
		return first;
	if (std::strstr(text, second) == nullptr)
		return second;
	for (unsigned i = 0;; ++i)
	{
		char buffer[20];
		sqlite3_snprintf(sizeof buffer, buffer, "(%s%u)", first, i);
		if (std::strstr(text, buffer) == nullptr)
			return buffer;
	}
}

// A text value as an SQL literal; line feeds and carriage returns are written
// as markers inside replace() so that the statement stays on one line.
void PutQuotedText(platform::OutputFile& out, const char* z)
{
	size_t i = 0;
	char c;
	for (; (c = z[i]) != 0 && c != '\'' && c != '\n' && c != '\r'; ++i)
	{
	}
	if (c == 0)
	{
		Put(out, "'");
		Put(out, z);
		Put(out, "'");
		return;
	}
	int newlines = 0;
	int returns = 0;
	for (i = 0; z[i] != 0; ++i)
	{
		if (z[i] == '\n')
			++newlines;
		if (z[i] == '\r')
			++returns;
	}
	std::string nl;
	std::string cr;
	if (newlines > 0)
	{
		Put(out, "replace(");
		nl = UnusedString(z, "\\n", "\\012");
	}
	if (returns > 0)
	{
		Put(out, "replace(");
		cr = UnusedString(z, "\\r", "\\015");
	}
	Put(out, "'");
	while (*z != 0)
	{
		for (i = 0; (c = z[i]) != 0 && c != '\n' && c != '\r' && c != '\''; ++i)
		{
		}
		if (c == '\'')
			++i;
		if (i > 0)
		{
			out.Write(z, i);
			z += i;
		}
		if (c == '\'')
		{
			Put(out, "'");
			continue;
		}
		if (c == 0)
			break;
		++z;
		Put(out, c == '\n' ? nl : cr);
	}
	Put(out, "'");
	if (returns > 0)
		Put(out, ",'" + cr + "',char(13))");
	if (newlines > 0)
		Put(out, ",'" + nl + "',char(10))");
}

void PutHexBlob(platform::OutputFile& out, const unsigned char* blob, int bytes)
{
	static const char hex[] = "0123456789abcdef";
	std::string text = "X'";
	for (int i = 0; i < bytes; ++i)
	{
		text += hex[blob[i] >> 4];
		text += hex[blob[i] & 0x0F];
	}
	text += "'";
	Put(out, text);
}

void PutReal(platform::OutputFile& out, double r)
{
	sqlite3_uint64 bits;
	std::memcpy(&bits, &r, sizeof r);
	if (bits == 0x7ff0000000000000ULL)
	{
		Put(out, "1e999");
		return;
	}
	if (bits == 0xfff0000000000000ULL)
	{
		Put(out, "-1e999");
		return;
	}
	char z[50];
	// Outside the int64 range the value is never whole-numbered in this sense
	// (the conversion itself would be undefined there).
	bool whole = false;
	sqlite3_int64 ir = 0;
	if (r >= -9223372036854775808.0 && r < 9223372036854775808.0)
	{
		ir = static_cast<sqlite3_int64>(r);
		whole = r == static_cast<double>(ir);
	}
	if (whole)
		sqlite3_snprintf(sizeof z, z, "%lld.0", ir);
	else
		sqlite3_snprintf(sizeof z, z, "%!.20g", r);
	Put(out, z);
}

// "INSERT INTO <table> VALUES(...);" for every row of select. Returns SQLite's
// result of the run (0 when every row was written).
int DumpRows(DumpState& s, const std::string& table, const std::string& select)
{
	sqlite3_stmt* stmt = nullptr;
	int rc = sqlite3_prepare_v2(s.db, select.c_str(), -1, &stmt, nullptr);
	if (rc != SQLITE_OK)
	{
		sqlite3_finalize(stmt);
		return rc;
	}
	const int columns = sqlite3_column_count(stmt);
	while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
	{
		Put(s.out, "INSERT INTO " + table + " VALUES(");
		for (int i = 0; i < columns; ++i)
		{
			if (i > 0)
				Put(s.out, ",");
			const int type = sqlite3_column_type(stmt, i);
			switch (type)
			{
			case SQLITE_NULL:
				Put(s.out, "NULL");
				break;
			case SQLITE_INTEGER:
				Put(s.out, reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
				break;
			case SQLITE_FLOAT:
				PutReal(s.out, sqlite3_column_double(stmt, i));
				break;
			case SQLITE_BLOB:
				PutHexBlob(s.out, static_cast<const unsigned char*>(sqlite3_column_blob(stmt, i)),
					sqlite3_column_bytes(stmt, i));
				break;
			default:
			{
				const char* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
				if (text == nullptr)
					Put(s.out, "NULL");
				else
					PutQuotedText(s.out, text);
				break;
			}
			}
		}
		Put(s.out, ");\n");
	}
	sqlite3_finalize(stmt);
	return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

void ToggleSelectOrder(sqlite3* db)
{
	int reverse = 0;
	sqlite3_stmt* pragma = nullptr;
	sqlite3_prepare_v2(db, "PRAGMA reverse_unordered_selects", -1, &pragma, nullptr);
	if (sqlite3_step(pragma) == SQLITE_ROW)
		reverse = sqlite3_column_int(pragma, 0);
	sqlite3_finalize(pragma);
	char statement[100];
	sqlite3_snprintf(sizeof statement, statement, "PRAGMA reverse_unordered_selects(%d)", !reverse);
	sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
}

// The table's columns as the shell selects them (PRAGMA table_info order);
// empty with ok false when the pragma cannot run.
std::vector<std::string> TableColumns(sqlite3* db, const char* table, bool* ok)
{
	std::vector<std::string> columns;
	char* sql = sqlite3_mprintf("PRAGMA table_info=%Q", table);
	sqlite3_stmt* stmt = nullptr;
	const int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
	sqlite3_free(sql);
	*ok = rc == SQLITE_OK;
	if (!*ok)
		return columns;
	while (sqlite3_step(stmt) == SQLITE_ROW)
	{
		const unsigned char* name = sqlite3_column_text(stmt, 1);
		columns.push_back(name != nullptr ? reinterpret_cast<const char*>(name) : "");
	}
	sqlite3_finalize(stmt);
	return columns;
}

// A CREATE statement and its terminator. A statement holding a comment gets
// whatever closes the comment first; a table whose name is quoted is made
// "IF NOT EXISTS" (it may be an internal table the engine makes itself).
void PutSchemaLine(platform::OutputFile& out, const char* z, const char* tail)
{
	std::string text = z;
	if (tail[0] == ';' && (std::strstr(z, "/*") != nullptr || std::strstr(z, "--") != nullptr))
	{
		static const char* const terms[] = {"", "*/", "\n"};
		for (const char* term : terms)
		{
			const std::string candidate = std::string(z) + term + ";";
			if (sqlite3_complete(candidate.c_str()))
			{
				text = candidate.substr(0, candidate.size() - 1);
				break;
			}
		}
	}
	if (sqlite3_strglob("CREATE TABLE ['\"]*", text.c_str()) == 0)
		Put(out, "CREATE TABLE IF NOT EXISTS " + text.substr(13) + tail);
	else
		Put(out, text + tail);
}

int DumpTableCallback(void* context, int count, char** values, char** /*names*/)
{
	DumpState& s = *static_cast<DumpState*>(context);
	if (count != 3 || values == nullptr)
		return 0;
	const char* table = values[0];
	const char* type = values[1];
	const char* sql = values[2];
	// A damaged schema may hold rows without a name or type: skipped, as the shell does.
	if (table == nullptr || type == nullptr || sql == nullptr)
		return 0;
	if (std::strcmp(table, "sqlite_sequence") == 0)
	{
		Put(s.out, "DELETE FROM sqlite_sequence;\n");
	}
	else if (sqlite3_strglob("sqlite_stat?", table) == 0)
	{
		Put(s.out, "ANALYZE sqlite_schema;\n");
	}
	else if (std::strncmp(table, "sqlite_", 7) == 0)
	{
		return 0;
	}
	else if (std::strncmp(sql, "CREATE VIRTUAL TABLE", 20) == 0)
	{
		if (!s.writableSchema)
		{
			Put(s.out, "PRAGMA writable_schema=ON;\n");
			s.writableSchema = true;
		}
		char* insert = sqlite3_mprintf(
			"INSERT INTO sqlite_schema(type,name,tbl_name,rootpage,sql)"
			"VALUES('table','%q','%q',0,'%q');",
			table, table, sql);
		Put(s.out, insert);
		Put(s.out, "\n");
		sqlite3_free(insert);
		return 0;
	}
	else
	{
		PutSchemaLine(s.out, sql, ";\n");
	}

	if (std::strcmp(type, "table") == 0)
	{
		bool ok = false;
		const std::vector<std::string> columns = TableColumns(s.db, table, &ok);
		if (!ok)
		{
			++s.errors;
			return 0;
		}
		std::string select = "SELECT ";
		for (size_t i = 0; i < columns.size(); ++i)
		{
			select += Identifier(columns[i].c_str());
			if (i + 1 < columns.size())
				select += ",";
		}
		select += " FROM ";
		select += Identifier(table);
		int rc = DumpRows(s, Identifier(table), select);
		if ((rc & 0xff) == SQLITE_CORRUPT)
		{
			// Read the damaged table once more from the other end.
			Put(s.out, "/****** CORRUPTION ERROR *******/\n");
			ToggleSelectOrder(s.db);
			DumpRows(s, Identifier(table), select);
			ToggleSelectOrder(s.db);
		}
		if (rc != SQLITE_OK)
			++s.errors;
	}
	return 0;
}

int DumpSchemaQuery(DumpState& s, const std::string& query)
{
	char* error = nullptr;
	int rc = sqlite3_exec(s.db, query.c_str(), &DumpTableCallback, &s, &error);
	if (rc == SQLITE_CORRUPT)
	{
		Put(s.out, "/****** CORRUPTION ERROR *******/\n");
		if (error != nullptr)
		{
			Put(s.out, std::string("/****** ") + error + " ******/\n");
			sqlite3_free(error);
			error = nullptr;
		}
		rc = sqlite3_exec(s.db, (query + " ORDER BY rowid DESC").c_str(), &DumpTableCallback, &s, &error);
		if (rc != SQLITE_OK)
			Put(s.out, std::string("/****** ERROR: ") + (error != nullptr ? error : "") + " ******/\n");
		else
			rc = SQLITE_CORRUPT;
		sqlite3_free(error);
	}
	else
	{
		sqlite3_free(error);
	}
	return rc;
}

// Indexes, triggers and views: their CREATE text as stored.
int DumpStatements(DumpState& s, const char* query)
{
	sqlite3_stmt* stmt = nullptr;
	int rc = sqlite3_prepare_v2(s.db, query, -1, &stmt, nullptr);
	if (rc != SQLITE_OK || stmt == nullptr)
	{
		Put(s.out, "/**** ERROR: (" + std::to_string(rc) + ") " + sqlite3_errmsg(s.db) + " *****/\n");
		if ((rc & 0xff) != SQLITE_CORRUPT)
			++s.errors;
		sqlite3_finalize(stmt);
		return rc;
	}
	rc = sqlite3_step(stmt);
	const int columns = sqlite3_column_count(stmt);
	while (rc == SQLITE_ROW)
	{
		const char* z = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
		Put(s.out, z != nullptr ? z : "(null)");
		for (int i = 1; i < columns; ++i)
		{
			const char* more = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
			Put(s.out, std::string(",") + (more != nullptr ? more : "(null)"));
		}
		if (z == nullptr)
			z = "";
		while (z[0] != 0 && (z[0] != '-' || z[1] != '-'))
			++z;
		Put(s.out, z[0] != 0 ? "\n;\n" : ";\n");
		rc = sqlite3_step(stmt);
	}
	rc = sqlite3_finalize(stmt);
	if (rc != SQLITE_OK)
	{
		Put(s.out, "/**** ERROR: (" + std::to_string(rc) + ") " + sqlite3_errmsg(s.db) + " *****/\n");
		if ((rc & 0xff) != SQLITE_CORRUPT)
			++s.errors;
	}
	return rc;
}
}  // namespace

bool DumpDatabase(sqlite3* db, platform::OutputFile& out)
{
	DumpState s{db, out};
	Put(out, "PRAGMA foreign_keys=OFF;\n");
	Put(out, "BEGIN TRANSACTION;\n");
	// writable_schema makes SQLite read as much of a damaged schema as it can.
	sqlite3_exec(db, "SAVEPOINT dump; PRAGMA writable_schema=ON", nullptr, nullptr, nullptr);
	DumpSchemaQuery(s,
		"SELECT name, type, sql FROM sqlite_schema AS o "
		"WHERE (true) AND type=='table'"
		"  AND sql NOT NULL"
		" ORDER BY tbl_name='sqlite_sequence', rowid");
	DumpStatements(s,
		"SELECT sql FROM sqlite_schema AS o "
		"WHERE (true) AND sql NOT NULL"
		"  AND type IN ('index','trigger','view')");
	if (s.writableSchema)
	{
		Put(out, "PRAGMA writable_schema=OFF;\n");
		s.writableSchema = false;
	}
	sqlite3_exec(db, "PRAGMA writable_schema=OFF;", nullptr, nullptr, nullptr);
	sqlite3_exec(db, "RELEASE dump;", nullptr, nullptr, nullptr);
	Put(out, s.errors != 0 ? "ROLLBACK; -- due to errors\n" : "COMMIT;\n");
	return s.errors == 0;
}
