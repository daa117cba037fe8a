// Cutting multipart/form-data bodies into parts, from byte strings.
#include "server/web/fastcgi/multipart_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/string_util.h"
#include "server/files/file.h"
#include "tests/support/temp_folder.h"

namespace
{
// One part the splitter should give, in the order it appears. The expected type keeps the space
// that follows "Content-Type:", as " text/plain" in the cases shows; the parts built by FieldPart
// expect an empty file name and an empty type.
struct Expected
{
	std::string field;
	std::string file;
	std::string type;
	std::string content;
};

// A named body cut with the given boundary. The name also becomes the test's name, and the parts
// are expected in order.
struct Case
{
	const char* name;
	std::string boundary;
	std::string body;
	std::vector<Expected> parts;
};

// Builds one part: the delimiter line, Content-Disposition with name and filename, Content-Type, a
// blank line, then the content. The closing CR LF belongs to the next delimiter line, not to the
// content. For example, FilePart("XyZ", "f", "a.txt", "text/plain", "hello") ends
// "\r\n\r\nhello\r\n".
std::string FilePart(const std::string& b, const std::string& field, const std::string& file,
	const std::string& type, const std::string& content)
{
	return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + file +
		"\"\r\nContent-Type: " + type + "\r\n\r\n" + content + "\r\n";
}

// The same as FilePart without filename or Content-Type.
std::string FieldPart(const std::string& b, const std::string& field, const std::string& content)
{
	return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + field + "\"\r\n\r\n" + content + "\r\n";
}

// Every byte value from 0 to 255, followed by runs of CR LF and dashes that look like delimiter
// lines. Examples are "----XyZ" and "--XyZZ-". None of these is "--XyZ" alone on a line, so all of
// it must come back as content.
std::string Binary()
{
	std::string s;
	for (int i = 0; i < 256; ++i)
		s += static_cast<char>(i);
	return s + "\r\n--\r\n----XyZ\r\n--XyZZ-\r\n-" + s + "--\r\n\r\n";
}

// The boundary most cases use.
const std::string B = "XyZ";

// The quoted-boundary cases pass the quotes to the splitter as they stand, so they match only a
// body delimited with the quotes. In "boundary keeps its case", "--abc--" is no delimiter for
// "AbC" and stays in the content. A part with no delimiter after it is dropped.
const Case kCases[] = {
	{"one file part", B, FilePart(B, "f", "a.txt", "text/plain", "hello") + "--XyZ--\r\n",
		{{"f", "a.txt", " text/plain", "hello"}}},
	{"two fields", B, FieldPart(B, "first", "1") + FieldPart(B, "second", "two words") + "--XyZ--\r\n",
		{{"first", "", "", "1"}, {"second", "", "", "two words"}}},
	{"two files with their own names and types", B,
		FilePart(B, "a", "a.txt", "text/plain", "AAA") + FilePart(B, "b", "b.png", "image/png", "BBB") + "--XyZ--",
		{{"a", "a.txt", " text/plain", "AAA"}, {"b", "b.png", " image/png", "BBB"}}},
	{"binary with CR LF and dash runs", B,
		FilePart(B, "bin", "x.bin", "application/octet-stream", Binary()) + "--XyZ--\r\n",
		{{"bin", "x.bin", " application/octet-stream", Binary()}}},
	{"quoted boundary finds no part delimited without quotes", "\"XyZ\"",
		FilePart(B, "f", "a.txt", "text/plain", "hello") + "--XyZ--\r\n", {}},
	{"quoted boundary matches a body delimited with the quotes", "\"XyZ\"",
		FieldPart("\"XyZ\"", "f", "v") + "--\"XyZ\"--\r\n", {{"f", "", "", "v"}}},
	{"missing closing delimiter drops only the cut part", B,
		FieldPart(B, "kept", "1") + FieldPart(B, "cut", "partial"), {{"kept", "", "", "1"}}},
	{"no delimiter at all", B, "just some bytes\r\n", {}},
	{"part without Content-Disposition, type reset per part", B,
		FilePart(B, "a", "a.txt", "text/plain", "A") + "--XyZ\r\nContent-Type: text/html\r\n\r\n<p>\r\n" +
			"--XyZ\r\nX-Other: 1\r\n\r\nplain\r\n--XyZ--",
		{{"a", "a.txt", " text/plain", "A"}, {"", "", " text/html", "<p>"}, {"", "", "", "plain"}}},
	{"part without any header", B, "--XyZ\r\n\r\nbare\r\n--XyZ--\r\n", {{"", "", "", "bare"}}},
	{"preamble and epilogue are ignored", B,
		"preamble --XyY\r\n" + FieldPart(B, "f", "v") + "--XyZ--\r\nepilogue\r\n--XyZ\r\n", {{"f", "", "", "v"}}},
	{"empty contents", B,
		FieldPart(B, "e1", "") + "--XyZ\r\nContent-Disposition: form-data; name=\"e2\"\r\n\r\n--XyZ--",
		{{"e1", "", "", ""}, {"e2", "", "", ""}}},
	{"header names in any case", B,
		"--XyZ\r\ncontent-disposition: form-data; name=\"low\"\r\nCONTENT-TYPE: a/b\r\n\r\nv\r\n--XyZ--",
		{{"low", "", " a/b", "v"}}},
	{"filename before name gives the file name as field name too", B,
		"--XyZ\r\nContent-Disposition: form-data; filename=\"f.txt\"; name=\"n\"\r\n\r\nv\r\n--XyZ--",
		{{"f.txt", "f.txt", "", "v"}}},
	{"boundary keeps its case", "AbC", FieldPart("AbC", "f", "v") + "--abc--\r\n--AbC--", {{"f", "", "", "v\r\n--abc--"}}},
	{"empty body", B, "", {}},
};

class MultipartSplit : public testing::TestWithParam<Case>
{
};

// Each part's range must lie inside the body before substr compares it. A start past the end would
// make substr throw, and a range that runs over the end would be cut short silently.
TEST_P(MultipartSplit, GivesEachPartItsOwnHeadersAndContent)
{
	const Case& c = GetParam();
	const std::vector<MultipartPart> parts = SplitMultipartBody(c.body, c.boundary);
	ASSERT_EQ(parts.size(), c.parts.size());
	for (size_t i = 0; i < parts.size(); ++i)
	{
		SCOPED_TRACE(i);
		EXPECT_EQ(parts[i].fieldName, c.parts[i].field);
		EXPECT_EQ(parts[i].fileName, c.parts[i].file);
		EXPECT_EQ(parts[i].contentType, c.parts[i].type);
		ASSERT_LE(parts[i].contentStart + parts[i].contentLength, c.body.size());
		EXPECT_EQ(c.body.substr(parts[i].contentStart, parts[i].contentLength), c.parts[i].content);
	}
}

// gtest accepts only letters, digits and underscores in test names, so every other character
// becomes '_'. For example, "one file part" becomes "one_file_part". The case names differ, so the
// generated names do too.
INSTANTIATE_TEST_SUITE_P(Bodies, MultipartSplit, testing::ValuesIn(kCases),
	[](const testing::TestParamInfo<Case>& param) {
		std::string name;
		for (const char* p = param.param.name; *p; ++p)
			name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
		return name;
	});

// This covers every cut, from the empty body up to the whole one, including cuts inside a
// delimiter line and inside the binary content. Any part given must lie within the bytes that are
// there.
TEST(MultipartSplitCut, EveryPrefixOfABodyIsSafe)
{
	const std::string body = FilePart(B, "a", "a.txt", "text/plain", Binary()) + FieldPart(B, "b", "v") + "--XyZ--\r\n";
	for (size_t n = 0; n <= body.size(); ++n)
	{
		const std::string cut = body.substr(0, n);
		for (const MultipartPart& p : SplitMultipartBody(cut, B))
			ASSERT_LE(p.contentStart + p.contentLength, cut.size());
	}
}

// A body spilled to a file is read a window at a time: delimiters that straddle
// the window's edges, parts larger than a window and empty ones give the same
// parts as the body in memory.
TEST(MultipartSplitFile, GivesTheSamePartsAsTheBodyInMemory)
{
	TempFolder temp;
	// Around the reader's window (1 MiB and 64 KiB from where a search
	// begins), parts whose delimiter line starts on every byte near its edge,
	// one with a look-alike there, and one of several windows.
	const size_t window = (size_t(1) << 20) + (size_t(64) << 10);
	// The loop adds 13 parts, for d from -10 to 2, each with window + d bytes of content. This
	// puts the delimiter line after each part at a different offset near a window edge. Four more
	// parts follow, so 17 are expected.
	std::string body;
	size_t parts = 0;
	for (int d = -10; d <= 2; ++d, ++parts)
		body += FieldPart(B, "f" + std::to_string(d), std::string(window + d, 'x'));
	std::string lookAlike(window, 'y');
	// Eight bytes are replaced with eight, so the length stays at window. The look-alike
	// "\r\n--XyZQ" starts 4 bytes before the window's end. The trailing Q makes it content, not a
	// delimiter.
	lookAlike.replace(window - 4, 8, "\r\n--XyZQ");
	body += FieldPart(B, "alike", lookAlike) + FieldPart(B, "long", std::string(3 * window + 5, 'z'));
	body += FieldPart(B, "empty", "") + FilePart(B, "last", "l.bin", "x/y", Binary()) + "--" + B + "--\r\n";
	parts += 4;

	File file;
	ASSERT_TRUE(file.CreateNew(Utf8ToWide(temp.path() + "/body")));
	ASSERT_EQ(file.Write(body), body.size());
	const std::vector<MultipartPart> inMemory = SplitMultipartBody(body, B);
	// Set to true first, so the EXPECT_FALSE below shows the call cleared it.
	bool failed = true;
	// The largest size_t as the limit, so no limit on the number of parts takes effect.
	const std::vector<MultipartPart> fromFile = SplitMultipartFile(file, body.size(), B, static_cast<size_t>(-1), &failed);
	EXPECT_FALSE(failed);
	ASSERT_EQ(fromFile.size(), inMemory.size());
	ASSERT_EQ(inMemory.size(), parts);
	for (size_t i = 0; i < inMemory.size(); ++i)
	{
		EXPECT_EQ(fromFile[i].fieldName, inMemory[i].fieldName);
		EXPECT_EQ(fromFile[i].fileName, inMemory[i].fileName);
		EXPECT_EQ(fromFile[i].contentType, inMemory[i].contentType);
		EXPECT_EQ(fromFile[i].contentStart, inMemory[i].contentStart);
		EXPECT_EQ(fromFile[i].contentLength, inMemory[i].contentLength);
	}
	// At most the limit and one more are returned, so that a caller sees more.
	EXPECT_EQ(SplitMultipartFile(file, body.size(), B, 3).size(), 4u);
	// The in-memory splitter keeps the same limit: at most 3 + 1 parts.
	EXPECT_EQ(SplitMultipartBody(body, B, 3).size(), 4u);
}
}  // namespace

namespace
{
// The parts and the content the splitter handed on, in order.
struct Recorded : MultipartSink
{
	std::vector<MultipartPart> parts;
	std::vector<std::string> contents;
	size_t cut = 0;
	std::string open;
	// Cleared here so that each part's content holds only the pieces fed after its own start.
	void PartStarts(const MultipartPart&) override { open.clear(); }
	void PartContent(const char* data, size_t length) override { open.append(data, length); }
	void PartEnds(const MultipartPart& part) override
	{
		parts.push_back(part);
		contents.push_back(open);
	}
	void PartCutShort() override { ++cut; }
};

// A body that arrives in pieces of any size is cut as the whole one is, with
// each part's content handed on exactly: delimiter lines that straddle the
// pieces, look-alikes of them, blanks after a delimiter, and a run of blanks
// too long to be a delimiter's.
TEST(MultipartSplitterPieces, GiveTheSamePartsAndContentAsTheWholeBody)
{
	// Lines that come close to a delimiter but must stay content: a shorter boundary, extra
	// characters after it, blanks followed by text, and a bare CR in place of CR LF.
	const std::string alike = "\r\n--Xy\r\n--XyZQ\r\n--XyZ-x\r\n--XyZ \tx\r\n\r\n--\r\r\n--XyZ\r";
	const std::string blanks = "--XyZ" + std::string(kMaxDelimiterBlanks + 1, ' ') + "\r\n";
	// The body has a preamble, then parts a, b, c (empty) and d, where d ends in the look-alike
	// "--XyZ!". Part b's delimiter carries the trailing blanks "  \t", which are accepted. An
	// epilogue follows the closing delimiter; it holds another delimiter line, and that line must
	// give no part.
	const std::string body = "pre\r\n" + FilePart(B, "a", "a.bin", "x/y", Binary() + alike) +
		"--XyZ  \t\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n" + alike + "\r\n" + blanks + "\r\n" +
		FieldPart(B, "c", "") + FieldPart(B, "d", "v\r\n--XyZ!") + "--XyZ--\r\nepilogue\r\n--XyZ\r\n";
	const std::vector<MultipartPart> whole = SplitMultipartBody(body, B);
	ASSERT_EQ(whole.size(), 4u);
	EXPECT_EQ(body.substr(whole[1].contentStart, whole[1].contentLength), alike + "\r\n" + blanks);
	// A piece of 1 feeds every byte on its own; body.size() feeds everything at once.
	for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(8), size_t(13), size_t(2000), body.size()})
	{
		SCOPED_TRACE("pieces of " + std::to_string(piece));
		Recorded seen;
		MultipartSplitter splitter(B, static_cast<size_t>(-1), seen);
		for (size_t at = 0; at < body.size(); at += piece)
			splitter.Feed(body.data() + at, std::min(piece, body.size() - at));
		splitter.Finish();
		ASSERT_EQ(seen.parts.size(), whole.size());
		EXPECT_EQ(seen.cut, 0u);
		for (size_t i = 0; i < whole.size(); ++i)
		{
			EXPECT_EQ(seen.parts[i].fieldName, whole[i].fieldName);
			EXPECT_EQ(seen.parts[i].contentStart, whole[i].contentStart);
			EXPECT_EQ(seen.parts[i].contentLength, whole[i].contentLength);
			EXPECT_EQ(seen.contents[i], body.substr(whole[i].contentStart, whole[i].contentLength));
		}
		// Cut short in its last part, the body gives that part as cut.
		Recorded cutShort;
		MultipartSplitter second(B, static_cast<size_t>(-1), cutShort);
		// The +4 keeps "v\r\n-", so the feed stops inside part d, in the look-alike after its
		// content. Parts a, b and c have ended by then, and d is reported as cut.
		const size_t end = body.find("v\r\n--XyZ!") + 4;
		for (size_t at = 0; at < end; at += piece)
			second.Feed(body.data() + at, std::min(piece, end - at));
		second.Finish();
		EXPECT_EQ(cutShort.parts.size(), 3u);
		EXPECT_EQ(cutShort.cut, 1u);
	}
}
// The boundary as HTTP libraries send it: a token or a quoted string, among
// other parameters, the names in any case; the value keeps its case.
TEST(MultipartBoundary, IsTheBoundaryParameterOfTheContentType)
{
	// What BoundaryParameter must accept. A quoted value is unquoted. A "boundary=" inside another
	// parameter's quoted value or within a longer name such as xboundary does not count. A missing
	// or empty value gives an empty string.
	const struct
	{
		const char* contentType;
		const char* boundary;
	} cases[] = {
		{"multipart/form-data; boundary=q1", "q1"},
		{"multipart/form-data;boundary=q1", "q1"},
		{"multipart/form-data; boundary=\"q1\"", "q1"},
		{"multipart/form-data; boundary=\"q 1=(x)\"; charset=UTF-8", "q 1=(x)"},
		{"multipart/form-data; boundary=q1; charset=UTF-8", "q1"},
		{"multipart/form-data; boundary=q1 ; charset=UTF-8", "q1"},
		{"multipart/form-data; charset=UTF-8; boundary=q1", "q1"},
		{"multipart/form-data; charset=\"a;boundary=no\"; boundary=q1", "q1"},
		{"Multipart/Form-Data; BOUNDARY=Q1", "Q1"},
		{"multipart/form-data; Boundary=\"XyZ\"", "XyZ"},
		{"multipart/form-data; xboundary=no; boundary=q1", "q1"},
		{"multipart/form-data; boundary=----WebKitFormBoundary7MA4YWxkTrZu0gW", "----WebKitFormBoundary7MA4YWxkTrZu0gW"},
		{"multipart/form-data; boundary=a=b", "a=b"},
		{"multipart/form-data; boundary=\"\"", ""},
		{"multipart/form-data", ""},
		{"multipart/form-data; charset=UTF-8", ""},
		{"multipart/form-data; boundary", ""},
	};
	for (const auto& c : cases)
		EXPECT_EQ(BoundaryParameter(c.contentType), c.boundary) << c.contentType;
}
}  // namespace
