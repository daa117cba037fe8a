// CTemplate: a page template read from a file, with its value tree (rooted in a
// CTable) and the database tables a plug-in attached to it. Made by
// IServer::NewTemplate; filled and rendered by one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/interface/ITemplate.h"

class CTable;
class IQuery;
class ITable;
struct TemplateScope;

class CTemplate : public ITemplate
{
public:
	// Where the template reports ("Invalid UTF8!", refused includes); may be empty.
	using LogFunction = std::function<void(const std::string& message, int level)>;

	// Reads file (UTF-8 path) at once: a file that cannot be read gives an
	// empty template, one that is not valid UTF-8 the text "Invalid UTF-8".
	// The text of an unchanged file comes from the shared template cache.
	CTemplate(const std::string& file, LogFunction log);
	// Destroys the value tree, then releases each database table's query with
	// its connection, which must still be open.
	~CTemplate() override;
	CTemplate(const CTemplate&) = delete;
	CTemplate& operator=(const CTemplate&) = delete;

	WENDRO_IOBJECT_RELEASE
	void Reset() override;
	void SetVariable(const std::u16string& key, const std::u16string& value) override;
	ITable* TableFor(const std::u16string& key) override;
	// The page in UTF-8. A rendered text with an unpaired surrogate logs
	// "Invalid UTF8!" (level 2) and is cut before it.
	std::string Render() override;
	void AddDatabaseTable(IDatabase* db, const std::string& table) override;

	// Renders text as if it were this template's (includes relative to its
	// file, the same value tree), without UTF-8 conversion.
	std::u16string RenderText(const std::u16string& text);
	const std::u16string& text() const { return *text_; }

private:
	// Lookups from current_, includes beside the file, the log.
	TemplateScope Scope();
	std::u16string ReadInclude(const std::u16string& name);
	void DestroyTree();

	std::shared_ptr<const std::u16string> text_;  // never null; shared with the cache
	const std::string file_;
	CTable* root_;     // owned
	ITable* current_;  // root_ except while a loop body renders
	std::vector<std::pair<IDatabase*, IQuery*>> databaseTables_;
	std::vector<ITable*> unowned_;  // tables TableFor made below a leaf; owned
	LogFunction log_;
};
