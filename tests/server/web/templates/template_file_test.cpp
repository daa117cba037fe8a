// CTemplate over template files: reading, the value-tree operations, includes
// beside the template and the UTF-8 page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/string_util.h"
#include "server/interface/ITable.h"
#include "server/web/templates/template.h"

namespace
{
	const std::string kFixtures = WENDRO_TEMPLATE_FIXTURES;

	struct Logged
	{
		std::vector<std::pair<std::string, int>> lines;
		CTemplate::LogFunction Function()
		{
			return [this](const std::string& message, int level) { lines.emplace_back(message, level); };
		}
	};

	std::string Fixture(const std::string& name) { return kFixtures + "/" + name; }
}

TEST(TemplateFile, RendersAFileWithIncludesSharingTheValues)
{
	Logged log;
	CTemplate page(Fixture("page.tpl"), log.Function());
	page.SetVariable(u"title", u"Backups");
	ITable* rows = page.TableFor(u"clients");
	ITable* first = page.TableFor(u"clients.one");
	first->SetChildText(u"name", u"alpha");
	first->SetChildText(u"online", u"");
	page.TableFor(u"clients.two")->SetChildText(u"name", u"beta");
	EXPECT_EQ(rows->Count(), 2u);
	EXPECT_EQ(page.Render(),
		"<html><title>Backups</title>\r\n"
		"<h1>Backups</h1>\r\n"
		"<ul>\r\n"
		"<li>alpha (online)</li>\r\n"
		"<li>beta (offline)</li>\r\n"
		"</ul>\r\n"
		"<footer>Backups</footer>\r\n"
		"</html>\r");
	EXPECT_TRUE(log.lines.empty());
	// Rendering leaves the template as it was: a second render is the same.
	EXPECT_EQ(page.Render(), page.Render());
}

// A template named without a directory finds its includes beside it, in the
// current directory (not at the root).
TEST(TemplateFile, ABareFileNameFindsItsIncludesInTheCurrentDirectory)
{
	CTemplate full(Fixture("page.tpl"), nullptr);
	full.SetVariable(u"title", u"T");
	const std::filesystem::path before = std::filesystem::current_path();
	std::filesystem::current_path(kFixtures);
	CTemplate bare("page.tpl", nullptr);
	bare.SetVariable(u"title", u"T");
	const std::string page = bare.Render();
	std::filesystem::current_path(before);
	EXPECT_EQ(page, full.Render());
	EXPECT_NE(page.find("<h1>T</h1>"), std::string::npos);
}

TEST(TemplateFile, UnixLineEndsRenderAsCrLf)
{
	CTemplate page(Fixture("unix_lines.tpl"), nullptr);
	EXPECT_EQ(page.Render(), "one\r\ntwo\r\n\r\nthree\r\n");
}

TEST(TemplateFile, AByteOrderMarkStaysAndTheFirstLineIsADirective)
{
	CTemplate page(Fixture("bom_ifdef.tpl"), nullptr);
	ASSERT_FALSE(page.text().empty());
	EXPECT_EQ(page.text()[0], u'\uFEFF');
	EXPECT_EQ(page.Render(), "\xEF\xBB\xBF" "no flag\r\n");
	page.SetVariable(u"flag", u"");
	EXPECT_EQ(page.Render(), "\xEF\xBB\xBF" "flag set\r\n");
}

TEST(TemplateFile, InvalidUtf8GivesItsText)
{
	CTemplate page(Fixture("invalid_utf8.tpl"), nullptr);
	EXPECT_EQ(page.text(), u"Invalid UTF-8");
	EXPECT_EQ(page.Render(), "Invalid UTF-8");
}

TEST(TemplateFile, AMissingFileIsAnEmptyPage)
{
	Logged log;
	CTemplate page(Fixture("no_such.tpl"), log.Function());
	EXPECT_EQ(page.Render(), "");
	EXPECT_TRUE(log.lines.empty());
}

TEST(TemplateFile, IncludedFilesWithoutAMarkAreReadByteByByte)
{
	Logged log;
	CTemplate page(Fixture("includes_latin1.tpl"), log.Function());
	// 0xE9 in a file without a mark is the unit U+FFE9, which is UTF-8 EF BF A9;
	// a marked file that is not valid UTF-8 includes as nothing, with a log line.
	EXPECT_EQ(page.Render(), "[caf\xEF\xBF\xA9][]");
	ASSERT_EQ(log.lines.size(), 1u);
	EXPECT_NE(log.lines[0].first.find("is not valid UTF-8"), std::string::npos);
}

TEST(TemplateFile, AnUnpairedSurrogateCutsThePageAndIsLogged)
{
	Logged log;
	CTemplate page(Fixture("value.tpl"), log.Function());
	page.SetVariable(u"v", std::u16string(u"ok") + char16_t(0xD800) + u"lost");
	EXPECT_EQ(page.Render(), "<ok");
	ASSERT_EQ(log.lines.size(), 1u);
	EXPECT_EQ(log.lines[0].first, "Invalid UTF8!");
	EXPECT_EQ(log.lines[0].second, 2);
	page.SetVariable(u"v", u"\u00e9\U0001F600");
	EXPECT_EQ(page.Render(), "<\xC3\xA9\xF0\x9F\x98\x80>");
}

TEST(TemplateFile, SetVariableCreatesNoTables)
{
	CTemplate page(Fixture("value.tpl"), nullptr);
	page.SetVariable(u"a.b", u"x");
	EXPECT_EQ(page.RenderText(u"#{a.b}"), u"#{a.b}");
	page.TableFor(u"a");
	page.SetVariable(u"a.b", u"x");
	EXPECT_EQ(page.RenderText(u"#{a.b}"), u"x");
	page.SetVariable(u"", u"nothing");
	page.SetVariable(u"top", u"T");
	EXPECT_EQ(page.RenderText(u"#{top}"), u"T");
}

TEST(TemplateFile, TableForFindsOrCreatesThePath)
{
	CTemplate page(Fixture("value.tpl"), nullptr);
	ITable* deep = page.TableFor(u"x.y.z");
	EXPECT_EQ(page.TableFor(u"x.y.z"), deep);
	EXPECT_EQ(page.TableFor(u"x.y")->FindChild(u"z"), deep);
	EXPECT_EQ(page.TableFor(u"x.y")->Count(), 1u);
	// Below a leaf the table is made but not reachable; the template still frees it.
	page.SetVariable(u"leaf", u"L");
	ITable* below = page.TableFor(u"leaf.child");
	ASSERT_NE(below, nullptr);
	below->SetChildText(u"k", u"v");
	EXPECT_EQ(page.RenderText(u"#{leaf.child.k}"), u"#{leaf.child.k}");
}

TEST(TemplateFile, ResetStartsAnEmptyTree)
{
	CTemplate page(Fixture("value.tpl"), nullptr);
	page.SetVariable(u"v", u"1");
	page.TableFor(u"list.a")->SetChildText(u"n", u"x");
	EXPECT_EQ(page.Render(), "<1>");
	page.Reset();
	EXPECT_EQ(page.Render(), "<#{v}>");
	page.SetVariable(u"v", u"2");
	EXPECT_EQ(page.Render(), "<2>");
}

TEST(TemplateFile, TextAfterExitIsNotInThePage)
{
	CTemplate page(Fixture("exit.tpl"), nullptr);
	EXPECT_EQ(page.Render(), "shown\r");
}
