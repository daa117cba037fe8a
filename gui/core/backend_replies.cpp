/*
 * Turns the backend's raw reply bodies into the tray's records. Backup dirs and log entries come
 * as lines, the status as "#"-separated fields with a URL-encoded tail, and the status details as
 * JSON. BackupDirsParams writes the parameter text that goes back with SAVE BACKUP DIRS.
 * ReadStatusDetails reads the JSON through JsonText, JsonInteger, JsonBool and Member. It catches
 * the std::runtime_error they throw on a wrong type, so details.ok tells whether every field
 * converted.
 */
#include "gui/core/backend_replies.h"

#include <cmath>
#include <iterator>
#include <limits>
#include <memory>
#include <stdexcept>

#include <json/json.h>
#include <utf8.h>

#include "gui/core/backend_framing.h"
#include "gui/core/tray_helpers.h"

namespace
{
	// The reply cut at every "\n": n of them give n + 1 lines, an empty reply
	// none; every "\r" removed, so line k is NthLine(k, reply), in one pass.
	std::vector<std::string> ReplyLines(const std::string& reply)
	{
		std::vector<std::string> lines;
		if (reply.empty())
			return lines;
		// The first line is opened before the loop, so "a\nb\n" gives "a", "b" and a trailing
		// empty line.
		lines.emplace_back();
		for (char c : reply)
		{
			if (c == '\n')
				lines.emplace_back();
			else if (c != '\r')
				lines.back() += c;
		}
		return lines;
	}

	LogEntry ReadLogLine(const std::string& line)
	{
		LogEntry entry;
		// Text before the first "-" is the id, everything after it the text: "12-a-b" gives id 12
		// and text "a-b"; a line without "-" gives a default entry.
		size_t dash = line.find('-');
		if (dash == std::string::npos)
			return entry;
		entry.id = StringToInt(line.substr(0, dash));
		entry.text = DecodeUtf8OrEmpty(line.substr(dash + 1));
		return entry;
	}

	// JSON conversions with the library's rules of old: a value that does not
	// convert throws std::runtime_error, which ReadStatusDetails catches.
	[[noreturn]] void TypeError(const char* what)
	{
		throw std::runtime_error(what);
	}

	std::string JsonText(const Json::Value& v)
	{
		switch (v.type())
		{
		case Json::nullValue:
			return std::string();
		case Json::stringValue:
			return v.asString();
		case Json::booleanValue:
			return v.asBool() ? "true" : "false";
		default:
			// Numbers, arrays and objects are not texts here, and the throw ends the whole details
			// read.
			TypeError("value is not convertible to a text");
		}
	}

	template <typename Int>
	Int JsonInteger(const Json::Value& v)
	{
		const Int lo = std::numeric_limits<Int>::min();
		const Int hi = std::numeric_limits<Int>::max();
		switch (v.type())
		{
		case Json::nullValue:
			return 0;
		case Json::booleanValue:
			return v.asBool() ? 1 : 0;
		case Json::intValue: {
			Json::Int64 i = v.asInt64();
			if (i < static_cast<Json::Int64>(lo) || i > static_cast<Json::Int64>(hi))
				TypeError("integer out of range");
			return static_cast<Int>(i);
		}
		case Json::uintValue: {
			Json::UInt64 u = v.asUInt64();
			if (u > static_cast<Json::UInt64>(hi))
				TypeError("integer out of range");
			return static_cast<Int>(u);
		}
		case Json::realValue: {
			// Bounds as doubles: lo is exact, hi + 1 is a power of two and exact,
			// so the truncated value always fits (NaN fails both tests).
			double d = v.asDouble();
			const double lower = static_cast<double>(lo);
			// This is hi + 1 computed without overflow: for int, lo / 2 is -1073741824, times -2.0
			// gives 2147483648.0, so 2147483648.0 is refused while -2147483648.7 passes and
			// truncates to -2147483648.
			const double upperExclusive = -2.0 * static_cast<double>(lo / 2);
			if (!(d > lower - 1.0 && d < upperExclusive))
				TypeError("real out of integer range");
			return static_cast<Int>(std::trunc(d));
		}
		default:
			TypeError("value is not convertible to an integer");
		}
	}

	bool JsonBool(const Json::Value& v)
	{
		// Every JSON type converts: non-zero numbers, non-empty strings, and arrays or objects
		// with elements read as true.
		switch (v.type())
		{
		case Json::nullValue:
			return false;
		case Json::booleanValue:
			return v.asBool();
		case Json::intValue:
			return v.asInt64() != 0;
		case Json::uintValue:
			return v.asUInt64() != 0;
		case Json::realValue:
			return v.asDouble() != 0.0;
		case Json::stringValue:
			return !v.asString().empty();
		default:  // array, object
			return v.size() > 0;
		}
	}

	// A member of an object; null for a missing member and for a null or array
	// holder (which read as having no members). Any other holder is a type error.
	const Json::Value& Member(const Json::Value& holder, const char* name)
	{
		static const Json::Value none;
		// A missing member returns the shared null value, which each converter turns into its
		// empty, zero or false value.
		if (holder.isObject())
		{
			const Json::Value* found = holder.find(name, name + std::char_traits<char>::length(name));
			return found ? *found : none;
		}
		if (holder.isNull() || holder.isArray())
			return none;
		TypeError("value has no members");
	}
}

std::u16string DecodeUtf8OrEmpty(const std::string& bytes)
{
	// The toolkit's strict UTF-8: overlong forms, surrogates and values above
	// U+10FFFF make the whole text empty; noncharacters pass.
	if (!utf8::is_valid(bytes.begin(), bytes.end()))
		return std::u16string();
	std::u16string text;
	utf8::utf8to16(bytes.begin(), bytes.end(), std::back_inserter(text));
	return text;
}

bool IsOkReply(const std::string& reply)
{
	return reply == "OK";
}

std::u16string QuotableReply(const std::string& reply)
{
	constexpr size_t kShown = 200;
	std::string valid;
	// Invalid UTF-8 is replaced before conversion, control characters then become spaces, and a
	// text past 200 units is cut with "..." appended.
	utf8::replace_invalid(reply.begin(), reply.end(), std::back_inserter(valid));
	std::u16string text;
	utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(text));
	for (char16_t& c : text)
		if (c < 0x20 || c == 0x7F)
			c = u' ';
	if (text.size() <= kShown)
		return text;
	// Never cut a surrogate pair in two.
	const size_t cut = text[kShown] >= 0xDC00 && text[kShown] <= 0xDFFF ? kShown - 1 : kShown;
	return text.substr(0, cut) + u"...";
}

int ReadStartBackupReply(const std::string& reply)
{
	if (reply == "RUNNING")
		return 2;
	if (reply == "OK")
		return 1;
	return 0;
}

std::vector<BackupDir> ReadBackupDirs(const std::string& reply)
{
	std::vector<BackupDir> dirs;
	std::vector<std::string> lines = ReplyLines(reply);
	// Lines come in pairs, an id line then a "name|path" line; an odd last id line gives a dir
	// with empty name and path.
	for (size_t k = 0; k < lines.size(); k += 2)
	{
		BackupDir dir;
		dir.id = StringToInt(lines[k]);
		if (k + 1 < lines.size())
		{
			const std::string& line = lines[k + 1];
			size_t bar = line.find('|');
			if (bar != std::string::npos)
			{
				dir.name = Utf8ToWide(line.substr(0, bar));
				dir.path = Utf8ToWide(line.substr(bar + 1));
			}
			else
			{
				// A line without "|" is all path, decoded strictly, so bad UTF-8 leaves the path
				// empty.
				dir.path = DecodeUtf8OrEmpty(line);
			}
		}
		dirs.push_back(dir);
	}
	return dirs;
}

std::string BackupDirsParams(const std::vector<BackupDir>& dirs)
{
	std::string params;
	for (size_t i = 0; i < dirs.size(); ++i)
	{
		// Numbered from 0 in list order: two dirs give dir_0, dir_0_name, dir_1 and dir_1_name,
		// each value escaped.
		const std::string n = SizeToString(i);
		if (i > 0)
			params += "&";
		params += "dir_" + n + "=" + EscapeParamValue(WideToUtf8(dirs[i].path));
		params += "&dir_" + n + "_name=" + EscapeParamValue(WideToUtf8(dirs[i].name));
	}
	return params;
}

StatusInfo ReadStatus(const std::string& reply)
{
	StatusInfo status;
	std::vector<std::string> fields;
	// Fields by position: last backup, job, percent, "P" when paused, then URL-encoded parameters;
	// fields the reply lacks keep their defaults.
	Split(reply, fields, "#");
	if (fields.size() > 0)
		status.last_backup = DecodeUtf8OrEmpty(fields[0]);
	if (fields.size() > 1)
		status.job = DecodeUtf8OrEmpty(fields[1]);
	if (fields.size() > 2)
		status.percent = DecodeUtf8OrEmpty(fields[2]);
	if (fields.size() > 3)
		status.paused = fields[3] == "P";
	if (fields.size() > 4)
	{
		WStrMap params;
		tray::ParseUrlEncoded(fields[4], params);
		auto it = params.find(u"capa");
		if (it != params.end())
			status.capa = WideToInt(it->second);
		it = params.find(u"new_ident");
		if (it != params.end())
			status.new_ident = NarrowBytes(it->second);
		it = params.find(u"has_server");
		if (it != params.end())
			status.has_server = it->second == u"true";
		it = params.find(u"server_url");
		if (it != params.end())
			status.server_url = it->second;
	}
	return status;
}

std::vector<LogEntry> ReadLogPoints(const std::string& reply)
{
	std::vector<LogEntry> entries;
	for (const std::string& line : ReplyLines(reply))
	{
		// Empty lines are skipped, so a trailing newline or a blank line adds no entry.
		if (!line.empty())
			entries.push_back(ReadLogLine(line));
	}
	return entries;
}

std::vector<LogEntry> ReadLogData(const std::string& reply)
{
	std::vector<LogEntry> entries;
	std::vector<std::string> pieces;
	// Unlike ReadLogPoints, this goes through SplitPlain rather than ReplyLines, which drops every
	// "\r".
	SplitPlain(reply, pieces, "\n");
	for (const std::string& piece : pieces)
	{
		if (!piece.empty())
			entries.push_back(ReadLogLine(piece));
	}
	return entries;
}

StatusDetails ReadStatusDetails(const std::string& reply, TextDecoder decodeText)
{
	StatusDetails details;
	Json::Value root;
	Json::CharReaderBuilder builder;
	std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
	std::string errors;
	try
	{
		if (!reader->parse(reply.data(), reply.data() + reply.size(), &root, &errors))
			return details;
		// A scalar root returns here with ok false; a null or array root has no members, so every
		// field reads as its zero value and ok still becomes true.
		if (!(root.isObject() || root.isNull() || root.isArray()))
			return details;
		details.last_backup_time = decodeText(JsonText(Member(root, "last_backup_time")));
		details.percent_done = JsonInteger<int>(Member(root, "percent_done"));
		details.eta_ms = JsonInteger<int64_t>(Member(root, "eta_ms"));
		details.currently_running = decodeText(JsonText(Member(root, "currently_running")));
		const Json::Value& servers = Member(root, "servers");
		if (servers.isArray())
		{
			for (Json::ArrayIndex i = 0; i < servers.size(); ++i)
			{
				ServerInfo server;
				// An element that is a number or text makes Member throw, ending the read with ok
				// false and keeping the servers pushed so far.
				server.internet_connection = JsonBool(Member(servers[i], "internet_connection"));
				server.name = decodeText(JsonText(Member(servers[i], "name")));
				details.servers.push_back(server);
			}
		}
		else if (servers.size() > 0)
		{
			// A missing, null, scalar or empty-object servers value reads as no servers; only an
			// object with members gets here.
			TypeError("servers is not an array");
		}
		details.time_since_last_lan_connection = JsonInteger<int>(Member(root, "time_since_last_lan_connection"));
		details.internet_connected = JsonBool(Member(root, "internet_connected"));
		details.internet_status = decodeText(JsonText(Member(root, "internet_status")));
		details.capability_bits = JsonInteger<int>(Member(root, "capability_bits"));
		// Set last, so ok is true only when every field above converted.
		details.ok = true;
	}
	catch (const std::exception&)
	{
		// A value of a wrong type: what was read so far stays, ok stays false.
	}
	return details;
}
