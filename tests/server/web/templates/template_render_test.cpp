// The template language on strings: tables of (template, values, expected
// page), the rule that values are inserted as text, bad input, agreement
// with the literal in-place form of the scan, and the UTF-8 page.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <random>

#include <utf8.h>

#include "common/string_util.h"
#include "template_reference.h"
#include "template_test_values.h"

namespace
{
	// One row of a case table: a name printed on failure, the template, the values of its tree and
	// the page expected.
	struct Case
	{
		const char* name;
		std::u16string text;
		TemplateValues values;
		std::u16string expected;
	};

	std::string Show(const std::u16string& text)
	{
		std::string out;
		for (char16_t c : text)
		{
			if (c == u'\r')
				out += "\\r";
			else if (c == u'\n')
				out += "\\n";
			else if (c < 0x80)
				out += static_cast<char>(c);
			else
				out += "\\u" + std::to_string(static_cast<unsigned>(c));
		}
		return out;
	}

	using Files = std::map<std::u16string, std::u16string>;

	// Sets up the tree's scope before the linear render: includes come from the map, with an
	// unknown name reading as empty text, and log messages are gathered only when a vector is
	// given.
	std::u16string Render(const std::u16string& text, ValueTree& tree, const Files& files = {},
		std::vector<std::string>* log = nullptr)
	{
		tree.scope.readInclude = [&files](const std::u16string& name) {
			auto it = files.find(name);
			return it == files.end() ? std::u16string() : it->second;
		};
		tree.scope.log = [log](const std::string& message, int) {
			if (log != nullptr)
				log->push_back(message);
		};
		return RenderTemplateText(text, tree.scope);
	}

	// Each case gets a fresh tree. A case passes only if the page matches, the loops have put the
	// current table back to the root, and the in-place reference, run with the same scope and
	// files, gives the same page.
	void RunCases(const std::vector<Case>& cases, const Files& files = {})
	{
		for (const Case& c : cases)
		{
			ValueTree tree(c.values);
			std::u16string page = Render(c.text, tree, files);
			EXPECT_EQ(Show(page), Show(c.expected)) << c.name;
			EXPECT_EQ(tree.scope.current, &tree.root) << c.name;
			// The literal form of the scan agrees.
			EXPECT_EQ(Show(RenderTemplateReference(c.text, tree.scope)), Show(c.expected)) << c.name << " (reference)";
		}
	}

	// A list of three items, each with its own name, in the order a, b, c.
	const TemplateValues kRows = {{u"rows.a.name", u"A"}, {u"rows.b.name", u"B"}, {u"rows.c.name", u"C"}};
}

TEST(TemplateRender, Variables)
{
	// A table with children renders as its own text, which is empty here; a key that does not
	// resolve, including the empty key and one that differs only in case, stays as written.
	RunCases({
		{"set", u"a #{name} b", {{u"name", u"Bob"}}, u"a Bob b"},
		{"unset stays", u"a #{missing} b", {}, u"a #{missing} b"},
		{"dotted", u"#{user.name}!", {{u"user.name", u"Ann"}}, u"Ann!"},
		{"dotted, middle missing", u"#{user.nick}", {{u"user.name", u"Ann"}}, u"#{user.nick}"},
		{"inner table has no text", u"[#{user}]", {{u"user.name", u"Ann"}}, u"[]"},
		{"no closing brace: key to the end", u"x #{v", {{u"v", u"V"}}, u"x V"},
		{"adjacent", u"#{a}#{b}#{a}", {{u"a", u"1"}, {u"b", u"2"}}, u"121"},
		{"after an empty value", u"#{e}#{b}", {{u"e", u""}, {u"b", u"2"}}, u"2"},
		{"empty key", u"#{}", {}, u"#{}"},
		{"case matters", u"#{Name}", {{u"name", u"x"}}, u"#{Name}"},
		{"key with spaces", u"#{a b}", {{u"a b", u"ok"}}, u"ok"},
		{"non-ASCII", u"\u00e9#{k}\U0001F600", {{u"k", u"\u4e2d"}}, u"\u00e9\u4e2d\U0001F600"},
	});
}

TEST(TemplateRender, LineEnds)
{
	RunCases({
		{"LF becomes CRLF", u"a\nb\n", {}, u"a\r\nb\r\n"},
		{"LF at position 0 is left alone", u"\nx\ny", {}, u"\nx\r\ny"},
		{"CRLF unchanged", u"a\r\nb", {}, u"a\r\nb"},
		{"lone CR unchanged", u"a\rb", {}, u"a\rb"},
		{"LF LF", u"a\n\nb", {}, u"a\r\n\r\nb"},
	});
}

TEST(TemplateRender, Exit)
{
	// The line form cuts at the LF, so the CR before it stays, as "one\r" shows; "#exit" in the
	// middle of a line is plain text.
	RunCases({
		{"line form keeps the CR", u"one\n#exit\ntwo", {}, u"one\r"},
		{"start form", u"#exit\nrest", {}, u""},
		{"start form at 1", u"x#exit", {}, u"x"},
		{"not at a line start", u"ab#exit", {}, u"ab#exit"},
		{"after a loop", u"#foreach in rows\n#{name}\n#endfor\n#exit\nlost", kRows, u"\r\nA\r\nB\r\nC\r"},
	});
}

TEST(TemplateRender, Loops)
{
	// The CRLF before "#foreach" and the "\r\n#endfor" line go away, and each item adds the body,
	// which starts with the CRLF after the directive line.
	const std::u16string list = u"<ul>\n#foreach in rows\n<li>#{name}</li>\n#endfor\n</ul>";
	TemplateValues emptyList = {{u"+rows", u""}};
	TemplateValues nested = {
		{u"site", u"S"},
		{u"groups.g1.title", u"G1"},
		{u"groups.g1.items.i1.label", u"a"},
		{u"groups.g1.items.i2.label", u"b"},
		{u"groups.g2.title", u"G2"},
		{u"+groups.g2.items", u""},
	};
	// By these pages, a loop over a leaf runs once and finds its values from the root, and a key
	// set again after its children counts as one more item that has no name. A trailing space
	// makes "rows " a key that does not resolve, so the whole block stays.
	RunCases({
		{"three items", list, kRows, u"<ul>\r\n<li>A</li>\r\n<li>B</li>\r\n<li>C</li>\r\n</ul>"},
		{"no items removes the block", list, emptyList, u"<ul>\r\n</ul>"},
		{"unresolved key leaves it as it is", list, {}, u"<ul>\r\n#foreach in rows\r\n<li>#{name}</li>\r\n#endfor\r\n</ul>"},
		{"no #endfor leaves it as it is", u"#foreach in rows\nx #{v}", {{u"+rows.a", u""}, {u"v", u"1"}},
			u"#foreach in rows\r\nx 1"},
		{"item values, then root values", u"#foreach in rows\n#{name}/#{v}\n#endfor", {{u"rows.a.name", u"A"}, {u"v", u"R"}},
			u"\r\nA/R"},
		{"nested loops", u"#foreach in groups\n[#{title}:\n#foreach in items\n#{label}/#{site}\n#endfor\n]\n#endfor", nested,
			u"\r\n[G1:\r\na/S\r\nb/S\r\n]\r\n[G2:\r\n]"},
		{"over a leaf: once, lookups from the root", u"#foreach in v\n#{v}\n#endfor", {{u"v", u"1"}}, u"\r\n1"},
		{"a replaced key is visited twice", u"#foreach in rows\n#{name}\n#endfor",
			{{u"rows.a.name", u"A"}, {u"rows.b.name", u"B"}, {u"rows.a", u"leaf"}}, u"\r\nA\r\nB\r\n#{name}"},
		{"key is the rest of the line, spaces included", u"#foreach in rows \n#{name}\n#endfor", kRows,
			u"#foreach in rows \r\n#{name}\r\n#endfor"},
	});
}

TEST(TemplateRender, ConditionOutcomes)
{
	const std::u16string start = u"#ifdef a\nA\n#elseif b\nB\n#else\nC\n#endif\nafter";
	const std::u16string line = u"x\n#ifdef a\nA\n#elseif b\nB\n#else\nC\n#endif\nafter";
	const TemplateValues a = {{u"a", u""}}, b = {{u"b", u""}}, ab = {{u"a", u""}, {u"b", u""}};
	// Only the first branch whose condition holds is kept. An else or elseif belongs to the
	// innermost open #ifdef, and a block without #endif runs to the end of the text.
	RunCases({
		{"start form, first", start, a, u"A\r\nafter"},
		{"start form, elseif", start, b, u"B\r\nafter"},
		{"start form, else", start, {}, u"C\r\nafter"},
		{"line form, first", line, a, u"x\r\nA\r\nafter"},
		{"line form, first wins over elseif", line, ab, u"x\r\nA\r\nafter"},
		{"line form, elseif", line, b, u"x\r\nB\r\nafter"},
		{"line form, else", line, {}, u"x\r\nC\r\nafter"},
		{"ifndef unset", u"x\n#ifndef a\nN\n#else\nY\n#endif", {}, u"x\r\nN"},
		{"ifndef set", u"x\n#ifndef a\nN\n#else\nY\n#endif", a, u"x\r\nY"},
		{"false without else keeps nothing", u"x\n#ifdef a\nA\n#endif\nz", {}, u"x\r\nz"},
		{"an empty value still resolves", u"x\n#ifdef e\nyes\n#endif", {{u"e", u""}}, u"x\r\nyes"},
		{"second elseif", u"x\n#ifdef a\nA\n#elseif b\nB\n#elseif c\nC\n#endif", {{u"c", u""}}, u"x\r\nC"},
		{"nested after a chosen elseif", u"x\n#ifdef a\nA\n#elseif b\n#ifdef c\nC\n#endif\nB2\n#endif\nend",
			{{u"b", u""}, {u"c", u""}}, u"x\r\nC\r\nB2\r\nend"},
		{"nested after a chosen elseif, inner false", u"x\n#ifdef a\nA\n#elseif b\n#ifdef c\nC\n#endif\nB2\n#endif\nend",
			b, u"x\r\nB2\r\nend"},
		{"nested else belongs to the inner one", u"x\n#ifdef a\n#ifdef c\nC\n#else\nnc\n#endif\nA\n#else\nE\n#endif",
			a, u"x\r\nnc\r\nA"},
		{"no #endif: true runs to the end", u"x\n#ifdef a\nA\n#else\nB", a, u"x\r\nA"},
		{"no #endif: else runs to the end", u"x\n#ifdef a\nA\n#else\nB", {}, u"x\r\nB"},
		{"after a byte-order mark, true", u"\uFEFF#ifdef a\nA\n#endif\nz", a, u"\uFEFFA\r\nz"},
		{"after a byte-order mark, false", u"\uFEFF#ifdef a\nA\n#endif\nz", {}, u"\uFEFF\r\nz"},
		{"values inside branches", u"x\n#ifdef a\n#{a}!\n#endif", {{u"a", u"V"}}, u"x\r\nV!"},
		{"conditions in loop bodies", u"#foreach in rows\n#ifdef flag\n+#{name}\n#else\n-#{name}\n#endif\n#endfor",
			{{u"rows.a.name", u"A"}, {u"rows.a.flag", u""}, {u"rows.b.name", u"B"}}, u"\r\n+A\r\n-B"},
	});
}

TEST(TemplateRender, Includes)
{
	Files files = {
		{u"part", u"P#{v}\n#ifdef v\nhas v\n#endif"},
		{u"self", u"me #include \"self\""},
		{u"a", u"[a #include \"b\"]"},
		{u"b", u"[b #include \"a\"]"},
		// A tree page: each level renders its children with the same file.
		{u"node", u"(#{name}\n#ifndef leaf\n#foreach in kids\n#include \"node\"\n#endfor\n#endif\n)"},
	};
	std::u16string selfDeep;
	std::u16string twoDeep;
	// A file that includes itself prints "me " once for each allowed level, and the deepest
	// include adds nothing. The a/b cycle alternates its openers in the same way and then closes
	// every bracket.
	for (int i = 0; i < kMaxTemplateNesting; ++i)
	{
		selfDeep += u"me ";
		twoDeep += i % 2 == 0 ? u"[a " : u"[b ";
	}
	twoDeep += std::u16string(kMaxTemplateNesting, u']');
	// In the loop case item y has no v, so "#{v}" stays and "#ifdef v" keeps nothing.
	RunCases({
		{"shares the value tree", u"<#include \"part\">", {{u"v", u"1"}}, u"<P1\r\nhas v>"},
		{"missing file is empty", u"<#include \"none\">", {}, u"<>"},
		{"no closing quote is text", u"#include \"part", {}, u"#include \"part"},
		{"a file including itself stops at the depth limit", u"#include \"self\"", {}, selfDeep},
		{"a cycle of two stops at the depth limit", u"#include \"a\"", {}, twoDeep},
		{"a recursive include that ends renders every level", u"#include \"node\"",
			{{u"name", u"root"}, {u"kids.a.name", u"A"}, {u"kids.a.kids.b.name", u"B"}, {u"kids.a.kids.b.leaf", u""},
				{u"kids.c.name", u"C"}, {u"kids.c.leaf", u""}},
			u"(root\r\n(A\r\n(B\r\n)\r\n)\r\n(C\r\n)\r\n)"},
		{"in a loop", u"#foreach in rows\n#include \"part\"\n#endfor", {{u"rows.x.v", u"X"}, {u"+rows.y", u""}},
			u"\r\nPX\r\nhas v\r\nP#{v}"},
	}, files);
}

// A value is inserted as text: nothing in it runs, wherever it stands.
TEST(TemplateRender, ValuesAreInsertedAsText)
{
	Files files = {{u"secret", u"SECRET"}, {u"shows", u"<#{v}>"}};
	const std::vector<std::u16string> hostile = {
		u"#include \"secret\"",
		u"#exit",
		u"\r\n#exit",
		u"\n#exit",
		u"#ifdef other\r\nX\r\n#endif",
		u"\r\n#ifdef other\r\nX\r\n#else\r\nY\r\n#endif",
		u"\r\n#ifndef none\r\nX\r\n#endif",
		u"\r\n#foreach in rows\r\n#{name}\r\n#endfor",
		u"#foreach in rows\r\n#{name}\r\n#endfor",
		u"#{other}",
		u"#{v}",
		u"\r\n#endif",
		u"\r\n#endfor",
		u"#",
	};
	// (template, text before the value, text after it)
	const std::vector<std::array<std::u16string, 3>> places = {
		{u"#{v}", u"", u""},
		{u"[#{v}]", u"[", u"]"},
		{u"x\n#{v}\ny", u"x\r\n", u"\r\ny"},
		{u"\uFEFF#{v}", u"\uFEFF", u""},
	};
	// Each hostile value, in every place, must come out as the plain text before it, the value and
	// the text after it, with nothing run, removed or resolved.
	for (const auto& value : hostile)
	{
		for (const auto& place : places)
		{
			ValueTree tree({{u"v", value}, {u"other", u"O"}, {u"rows.a.name", u"A"}});
			EXPECT_EQ(Show(Render(place[0], tree, files)), Show(place[1] + value + place[2]))
				<< Show(value) << " in " << Show(place[0]);
		}
	}
	// Nor does a value that reaches the page through an included file.
	ValueTree tree(TemplateValues{{u"v", u"#include \"secret\""}});
	// The included file shows v, and the directive text inside v stays as it is.
	EXPECT_EQ(Show(Render(u"#include \"shows\"", tree, files)), Show(u"<#include \"secret\">"));
	// Nor one in a loop body.
	ValueTree rows({{u"rows.a.name", u"#exit"}, {u"rows.b.name", u"B"}});
	EXPECT_EQ(Show(Render(u"#foreach in rows\n#{name}\n#endfor\n.", rows)), Show(u"\r\n#exit\r\nB\r\n."));
}

TEST(TemplateRender, BadInputEndsWithAPage)
{
	// The pages of cut-off directives are not fixed here; the test only asks that the linear
	// renderer and the reference agree on each one.
	ValueTree tree({{u"a", u"1"}, {u"rows.x.name", u"X"}});
	// Directives cut off at the very end of the text.
	for (const std::u16string text : {u"#", u"#{", u"#{a", u"\r\n#", u"\r\n#ifdef", u"\r\n#ifdef ", u"#ifdef a",
			 u"x\r\n#ifdef a\r\n#elseif", u"x\r\n#ifdef b\r\n#elseif", u"x\r\n#ifdef b\r\n#elseif ", u"x\r\n#ifdef b\r\n#else",
			 u"#foreach in", u"#foreach in rows", u"#foreach in rows\r\n#endfor", u"#include", u"#include \"", u"\n#exit",
			 u"#ifdef a\r", u"#ifdef b\r", u"#{a.}", u"#{.a}", u"#{a..b}", u"#{\"a\".b}"})
	{
		EXPECT_EQ(Show(Render(text, tree)), Show(RenderTemplateReference(text, tree.scope))) << Show(text);
	}
}

TEST(TemplateRender, DeepNestingAndHugeLoopsFinish)
{
	ValueTree tree({{u"a", u""}, {u"+rows", u""}});
	auto* rows = tree.root.FindChild(u"rows");
	// The same key is set 100000 times; the page of 300000 units checked below shows that each set
	// counts as one item.
	for (int i = 0; i < 100000; ++i)
		rows->SetChildText(u"r", u"x");  // a replaced key counts every time

	auto started = std::chrono::steady_clock::now();
	std::u16string nested = u"x";
	for (int i = 0; i < 3000; ++i)
		nested += u"\n#ifdef a";
	nested += u"\nin";
	for (int i = 0; i < 3000; ++i)
		nested += u"\n#endif";
	// 3000 nested conditions that all hold leave only the inner line.
	EXPECT_EQ(Render(nested, tree), u"x\r\nin");

	std::u16string unterminated;
	for (int i = 0; i < 20000; ++i)
		unterminated += u"\n#ifdef a\n#foreach in rows\n#{\n#include \"";
	// 20000 unclosed conditions, loops, braces and quotes must still end with some page.
	EXPECT_FALSE(Render(unterminated, tree).empty());

	std::u16string loops = u"x";
	for (int i = 0; i < 200; ++i)
		loops += u"\n#foreach in a";
	loops += u"\nbody";
	for (int i = 0; i < 200; ++i)
		loops += u"\n#endfor";
	std::vector<std::string> log;
	// Loops over the leaf a, 200 deep; the levels past the limit stay as text, the body still
	// shows, and the linear renderer writes one log line for them.
	std::u16string page = Render(loops, tree, {}, &log);
	EXPECT_NE(page.find(u"body"), std::u16string::npos);
	ASSERT_EQ(log.size(), 1u);
	EXPECT_NE(log[0].find("nested deeper than"), std::string::npos);

	std::u16string huge = Render(u"#foreach in rows\n.\n#endfor", tree);
	// Each item adds the body "\r\n.", 3 units, and nothing comes before or after the loop.
	EXPECT_EQ(huge.size(), 100000u * 3);
	double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
	// One time bound for all four renders above.
	EXPECT_LT(seconds, 20.0);
}

// The linear renderer and the literal in-place scan agree on random texts
// built from the language's pieces.
TEST(TemplateRender, AgreesWithTheLiteralScan)
{
	// Pieces of directives, line ends and odd units, joined at random so that directives get cut,
	// run together and nested across piece boundaries.
	const std::vector<std::u16string> pieces = {
		u"#{a}", u"#{b}", u"#{l.x}", u"#{x}", u"#{e}", u"#{", u"}", u"\n", u"\r\n", u"\r", u"\n", u"\r\n", u"\n",
		u"#foreach in l", u"#foreach in m", u"#foreach in a", u"#foreach in zz", u"#endfor", u"#endfor",
		u"#ifdef a", u"#ifdef zz", u"#ifndef a", u"#ifndef zz", u"#ifdef x", u"#elseif b", u"#elseif zz", u"#elseif",
		u"#else", u"#endif", u"#endif", u"#exit", u"#include \"inc\"", u"#include \"self\"", u"#include \"",
		u"text", u"#", u"\"", u" ", u"x", u"\uFEFF", u"#en", u"dif", u"#if", u"def a", u"\n#", u"for", u"#{a}#{b}",
	};
	Files files = {{u"inc", u"I#{a}\n#ifdef x\nIX\n#endif\n"}, {u"self", u"S\n#include \"self\""}};
	// A fixed seed makes each failing text repeat on every run; at most five mismatches are
	// reported.
	std::mt19937 random(20261215);
	ValueTree tree({{u"a", u"A"}, {u"b", u"B"}, {u"e", u""}, {u"l.p.x", u"P"}, {u"l.q.x", u"Q"}, {u"l.q.a", u"QA"},
		{u"+m", u""}});
	tree.scope.readInclude = [&files](const std::u16string& name) {
		auto it = files.find(name);
		return it == files.end() ? std::u16string() : it->second;
	};
	int mismatches = 0;
	for (int i = 0; i < 20000 && mismatches < 5; ++i)
	{
		std::u16string text;
		size_t count = 1 + random() % 30;
		for (size_t k = 0; k < count; ++k)
			text += pieces[random() % pieces.size()];
		// The tree and include files are shared by both renders, which are expected to leave the
		// scope as they found it.
		std::u16string fast = RenderTemplateText(text, tree.scope);
		std::u16string slow = RenderTemplateReference(text, tree.scope);
		if (fast != slow)
		{
			++mismatches;
			ADD_FAILURE() << "text: " << Show(text) << "\nlinear:    " << Show(fast) << "\nreference: " << Show(slow);
		}
	}
}

// A page wanted in UTF-8 is converted while it grows; it must be exactly the
// rendered units converted at the end: units handed back across a conversion,
// surrogate pairs split by one, and a page cut at its first unpaired surrogate.
TEST(TemplateRender, TheUtf8PageIsTheWholePageConverted)
{
	// The last piece puts a lone trail unit right after y, so that in variant 2 it can join y's
	// lead unit into one pair.
	const std::vector<std::u16string> pieces = {
		u"#{x}", u"#{y}", u"#{a}", u"\n", u"\r\n", u"\r", u"#ifdef x", u"#ifdef zz", u"#ifndef y", u"#elseif a",
		u"#else", u"#endif", u"#include \"inc\"", u"#", u"text", u"\U0001F600", u"\u00E9", u"#{", u"}",
		u"#{y}\xDE00",
	};
	Files files = {{u"inc", u"I\U0001F600\n#ifdef x\n#{x}\n#endif\n"}};
	const std::u16string itemValues[] = {u"ab", u"#", u"\r", u"\U0001F600", u"", u"\u00E9#", u"x\r"};
	std::mt19937 random(20261216);
	// y: a pair; a pair but one lone unit far down the page; the first half of
	// a pair whose second half follows in the template.
	const std::u16string pair = u"\U0001F600", lead(1, char16_t(0xD83D)), lone(1, char16_t(0xD800));
	// Variant 0 gives every third item a valid pair; variant 1 does too, except that item 501 gets
	// a lone 0xD800 far down the page; variant 2 gives only lead units, which are valid only when
	// the trail piece follows.
	for (int variant = 0; variant < 3; ++variant)
	{
		ValueTree tree(TemplateValues{{u"a", u"A"}});
		for (int i = 0; i < 700; ++i)
		{
			// Item keys run from l.i0 to l.i699, and x cycles through seven values, some ending in
			// CR or "#" at the seam of a unit.
			std::u16string item = u"l.i" + Utf8ToWide(std::to_string(i));
			tree.Set(item + u".x", itemValues[i % 7]);
			if (i % 3 == 0)
				tree.Set(item + u".y", variant == 2 ? lead : variant == 1 && i == 501 ? lone : pair);
		}
		tree.scope.readInclude = [&files](const std::u16string& name) {
			auto it = files.find(name);
			return it == files.end() ? std::u16string() : it->second;
		};
		int mismatches = 0;
		for (int i = 0; i < 150 && mismatches < 3; ++i)
		{
			std::u16string text = u"#foreach in l\n";
			size_t count = 1 + random() % 25;
			for (size_t k = 0; k < count; ++k)
				text += pieces[random() % pieces.size()];
			// The loop makes the page long; a few random pieces after it test text that follows
			// the loop.
			text += u"\n#endfor\n";
			for (size_t k = random() % 4; k > 0; --k)
				text += pieces[random() % pieces.size()];

			std::u16string units = RenderTemplateText(text, tree.scope);
			std::string expected;
			bool valid = true;
			try
			{
				// On the first unpaired surrogate utf8::utf16to8 throws, having already appended
				// the bytes before it, so expected is the page cut at that point and valid records
				// the failure.
				utf8::utf16to8(units.begin(), units.end(), std::back_inserter(expected));
			}
			catch (const utf8::exception&)
			{
				valid = false;
			}
			// Starting from other text checks that the UTF-8 render replaces the page rather than
			// appending to it.
			std::string page = "left over";
			bool converted = RenderTemplateUtf8(text, tree.scope, page);
			// Both the success flag and the bytes must match, including the cut page when the
			// conversion fails.
			if (converted != valid || page != expected)
			{
				++mismatches;
				ADD_FAILURE() << "variant " << variant << ", text: " << Show(text) << "\nvalid " << valid << ", converted " << converted
							  << "\nexpected " << expected.size() << " bytes, got " << page.size();
			}
		}
	}
}
