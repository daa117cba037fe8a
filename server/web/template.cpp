#include "web/template.h"

#include <iterator>

#include <utf8.h>

#include "common/string_util_server.h"
#include "interface/IDatabase.h"
#include "interface/Types.h"
#include "web/table.h"
#include "web/template_renderer.h"

CTemplate::CTemplate(const std::string& file, LogFunction log)
	: file_(file), root_(new CTable()), current_(root_), log_(std::move(log))
{
	try
	{
		// A leading byte-order mark stays as U+FEFF at position 0.
		text_ = Utf8ToWideOrThrow(ReadWholeFile(file_));
	}
	catch (const std::exception&)
	{
		text_ = u"Invalid UTF-8";
	}
}

CTemplate::~CTemplate()
{
	DestroyTree();
	for (auto& entry : databaseTables_)
	{
		if (entry.first != nullptr && entry.second != nullptr)
			entry.first->ReleaseQuery(entry.second);
	}
}

void CTemplate::DestroyTree()
{
	delete root_;
	root_ = nullptr;
	current_ = nullptr;
	for (ITable* table : unowned_)
		delete table;
	unowned_.clear();
}

void CTemplate::Reset()
{
	DestroyTree();
	root_ = new CTable();
	current_ = root_;
}

void CTemplate::SetVariable(const std::u16string& key, const std::u16string& value)
{
	std::vector<std::u16string> parts;
	SplitWide(key, parts, u".");
	if (parts.empty())
		return;
	ITable* table = current_;
	for (size_t i = 0; i + 1 < parts.size() && table != nullptr; ++i)
		table = table->FindChild(parts[i]);
	if (table != nullptr)
		table->SetChildText(parts.back(), value);
}

ITable* CTemplate::TableFor(const std::u16string& key)
{
	TemplateScope scope;
	scope.root = root_;
	scope.current = current_;
	if (ITable* found = FindTemplateTable(scope, key))
		return found;
	return CreateTemplateTablePath(current_, key, unowned_);
}

std::u16string CTemplate::ReadInclude(const std::u16string& name)
{
	std::string path = DirectoryOfPath(file_, "/\\") + "/" + NarrowBytes(name);
	try
	{
		return ReadTextFileWide(path);
	}
	catch (const std::exception&)
	{
		if (log_)
			log_("Included template \"" + path + "\" is not valid UTF-8", LL_WARNING);
		return std::u16string();
	}
}

std::u16string CTemplate::RenderText(const std::u16string& text)
{
	TemplateScope scope;
	scope.root = root_;
	scope.current = current_;
	scope.readInclude = [this](const std::u16string& name) { return ReadInclude(name); };
	scope.log = log_;
	std::u16string page = RenderTemplateText(text, scope);
	current_ = scope.current;
	return page;
}

std::string CTemplate::Render()
{
	std::u16string page = RenderText(text_);
	std::string out;
	out.reserve(page.size() + page.size() / 4);
	try
	{
		utf8::utf16to8(page.begin(), page.end(), std::back_inserter(out));
	}
	catch (const utf8::exception&)
	{
		if (log_)
			log_("Invalid UTF8!", LL_ERROR);
	}
	return out;
}

void CTemplate::AddDatabaseTable(IDatabase* db, const std::string& table)
{
	if (db == nullptr)
		return;
	IQuery* query = db->Prepare("SELECT * FROM " + table + " WHERE key=?", false);
	databaseTables_.emplace_back(db, query);
}
