// Templates made through the server object: slot 25, the server's log, and
// database tables prepared on a real SQLite file.
#include <gtest/gtest.h>

#include "tests/server/database/db_test_util.h"
#include "tests/support/open_database.h"
#include "server/database/sqlite_database.h"
#include "server/database/sqlite_factory.h"
#include "server/interface/IDatabase.h"
#include "server/interface/ITable.h"
#include "server/interface/ITemplate.h"

namespace
{
	const std::string kFixtures = WENDRO_TEMPLATE_FIXTURES;
}

TEST(TemplateServer, NewTemplateReadsTheFileAndLogsThroughTheServer)
{
	IServer& server = dbtest::Server();
	// NewTemplate reads the fixture file through the server; this test gives the pointer back with
	// ReleaseObject, while the later tests call Release on the template itself.
	ITemplate* page = server.NewTemplate(kFixtures + "/value.tpl");
	ASSERT_NE(page, nullptr);
	page->SetVariable(u"v", u"plug-in");
	EXPECT_EQ(page->Render(), "<plug-in>");

	dbtest::LogCapture log;
	// A one-unit string holding 0xDC00 fails the conversion to UTF-8, so the render gives only the
	// literal "<" and the error reaches the server's log, where LogCapture sees it.
	page->SetVariable(u"v", std::u16string(1, char16_t(0xDC00)));
	EXPECT_EQ(page->Render(), "<");
	EXPECT_TRUE(log.Has("Invalid UTF8!", LL_ERROR));
	server.ReleaseObject(page);
}

TEST(TemplateServer, ListsBuiltThroughTableFor)
{
	IServer& server = dbtest::Server();
	ITemplate* page = server.NewTemplate(kFixtures + "/page.tpl");
	page->SetVariable(u"title", u"T");
	for (const char16_t* name : {u"x", u"y"})
		page->TableFor(std::u16string(u"clients.") + name)->SetChildText(u"name", name);
	std::string html = page->Render();
	EXPECT_NE(html.find("<li>x (offline)</li>\r\n<li>y (offline)</li>"), std::string::npos) << html;
	page->Release();
}

TEST(TemplateServer, DatabaseTablesArePreparedAndReleasedWithTheTemplate)
{
	IServer& server = dbtest::Server();
	// A static local, so the sqlite engine is registered once per process, however many times this
	// test runs against the shared server.
	static bool registered = (dbtest::Server().RegisterDatabaseEngine("sqlite", new SQLiteFactory(dbtest::Server(), dbtest::Retry())), true);
	(void)registered;
	TempFolder dir;
	const DATABASE_ID id = 8801;
	// A real SQLite file in a temporary folder, opened under id 8801; GetDatabase then finds the
	// connection by this thread's id and that id.
	ASSERT_TRUE(server.OpenDatabase(dir.File("templates.db"), id, "sqlite"));
	THREAD_ID tid = server.GetThreadID();
	IDatabase* db = server.GetDatabase(tid, id);
	ASSERT_NE(db, nullptr);
	ASSERT_TRUE(db->Write("CREATE TABLE strings (key TEXT, value TEXT)"));

	dbtest::LogCapture log;
	int before = test_support::PreparedStatements(db);
	ITemplate* page = server.NewTemplate(kFixtures + "/value.tpl");
	page->AddDatabaseTable(db, "strings");
	EXPECT_TRUE(log.Lines().empty());
	// Adding a table that exists prepares exactly one statement on the connection and logs
	// nothing.
	EXPECT_EQ(test_support::PreparedStatements(db), before + 1);
	page->AddDatabaseTable(db, "no_such_table");  // prepare fails: logged, kept as null
	EXPECT_FALSE(log.Lines().empty());
	page->SetVariable(u"v", u"1");
	EXPECT_EQ(page->Render(), "<1>");
	// The template releases its query on its connection; the connection still works.
	page->Release();
	EXPECT_EQ(test_support::PreparedStatements(db), before);
	EXPECT_TRUE(db->Write("INSERT INTO strings VALUES ('k', 'v')"));
	EXPECT_EQ(db->Read("SELECT value FROM strings WHERE key='k'").size(), 1u);
	// Closes the connections this thread opened, this test's database among them.
	server.CloseThreadDatabases(tid);
}
