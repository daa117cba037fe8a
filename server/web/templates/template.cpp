/*
 * Holds one page template: its text from the shared cache, a value tree rooted in root_, and the
 * database queries attached to it. SetVariable and TableFor fill the tree from current_. Render
 * and RenderText hand the renderer a TemplateScope built by Scope, which carries current_, the log
 * and includes read beside the template's file. Afterwards they copy scope.current back into
 * current_.
 */
#include "server/web/templates/template.h"

#include "common/string_util_server.h"
#include "server/interface/IDatabase.h"
#include "server/interface/Types.h"
#include "server/web/templates/table.h"
#include "server/web/templates/template_cache.h"
#include "server/web/templates/template_renderer.h"

// The text is read at once through the cache, and lookups start from the fresh empty root.
CTemplate::CTemplate(const std::string& file, LogFunction log)
	: text_(TemplateTextCache::Shared().TextOf(file)), file_(file), root_(new CTable()), current_(root_),
	  log_(std::move(log))
{
}

CTemplate::~CTemplate()
{
	// The tree goes first, and only then each query is released with its connection.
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
	// Tables made below a leaf hang from nothing in root_, so they are freed here on their own.
	for (ITable* table : unowned_)
		delete table;
	unowned_.clear();
}

void CTemplate::Reset()
{
	DestroyTree();
	// Only the value tree is renewed; the text and the database queries stay.
	root_ = new CTable();
	current_ = root_;
}

void CTemplate::SetVariable(const std::u16string& key, const std::u16string& value)
{
	std::vector<std::u16string> parts;
	// Key "a.b.c" walks "a" then "b" down from current_ and sets "c" on "b". It never falls back
	// to root_ and creates nothing, so any missing part makes the call do nothing.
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
	return FindOrCreateTemplateTable(scope, key, unowned_);
}

std::u16string CTemplate::ReadInclude(const std::u16string& name)
{
	// A template named without any directory has its includes beside it in the
	// current directory ("" + "/" would be the root).
	const bool bare = file_.find_first_of("/\\") == std::string::npos;
	// A bare file name "page.tpl" with include "x.tpl" reads plain "x.tpl".
	std::string path = (bare ? std::string() : DirectoryOfPath(file_, "/\\") + "/") + NarrowBytes(name);
	// Through the cache: a page may include the same file many times (a tree
	// page includes itself at every level), each render again.
	if (std::shared_ptr<const std::u16string> text = TemplateTextCache::Shared().TextOf(path, TemplateTextCache::Kind::Include))
		return *text;
	// A null text from the cache gives an empty include plus this warning.
	if (log_)
		log_("Included template \"" + path + "\" is not valid UTF-8", LL_WARNING);
	return std::u16string();
}

TemplateScope CTemplate::Scope()
{
	TemplateScope scope;
	scope.root = root_;
	scope.current = current_;
	// The lambda captures this, so the scope must not be used after the template is destroyed.
	scope.readInclude = [this](const std::u16string& name) { return ReadInclude(name); };
	scope.log = log_;
	return scope;
}

std::u16string CTemplate::RenderText(const std::u16string& text)
{
	TemplateScope scope = Scope();
	std::u16string page = RenderTemplateText(text, scope);
	current_ = scope.current;
	return page;
}

std::string CTemplate::Render()
{
	TemplateScope scope = Scope();
	std::string page;
	// False means the page held an unpaired surrogate; page then ends before it.
	bool valid = RenderTemplateUtf8(*text_, scope, page);
	current_ = scope.current;
	if (!valid && log_)
		log_("Invalid UTF8!", LL_ERROR);
	return page;
}

void CTemplate::AddDatabaseTable(IDatabase* db, const std::string& table)
{
	if (db == nullptr)
		return;
	// Each pair is kept so the destructor can release its query.
	IQuery* query = db->Prepare("SELECT * FROM " + table + " WHERE key=?", false);
	databaseTables_.emplace_back(db, query);
}
