// The backend protocol from bytes: request frames, escaping, and every reply
// reader, without a socket.
#include "gui/core/backend_replies.h"
#include "gui/core/backend_framing.h"

#include <gtest/gtest.h>

namespace
{
	// Builds the frame a test expects: four length bytes, lowest byte first, then the text.
	// "STATUS#pw=secret" has 16 bytes, so its prefix is 0x10 0x00 0x00 0x00.
	std::string Frame(const std::string& text)
	{
		std::string f;
		const uint32_t n = static_cast<uint32_t>(text.size());
		// s takes 0, 8, 16 and 24, so each pass appends the next higher byte of the length.
		for (int s = 0; s < 32; s += 8)
			f += static_cast<char>((n >> s) & 0xFF);
		return f + text;
	}
}

// The request text is the command, then "#pw=", then the password unescaped, then "&" and the
// parameters only when they are not empty. An empty password still leaves "#pw=".
TEST(BackendFraming, RequestFrameWithAndWithoutParameters)
{
	EXPECT_EQ(BuildRequestFrame("STATUS", "secret", ""), Frame("STATUS#pw=secret"));
	EXPECT_EQ(BuildRequestFrame("GET LOGDATA", "pw", "a=1"), Frame("GET LOGDATA#pw=pw&a=1"));
	EXPECT_EQ(BuildRequestFrame("STATUS", "", ""), Frame("STATUS#pw="));
	EXPECT_EQ(BuildRequestFrame("NEW SERVER", "", "ident=x"), Frame("NEW SERVER#pw=&ident=x"));
	EXPECT_EQ(BuildRequestFrame("STATUS", "ab\r\n", ""), Frame("STATUS#pw=ab\r\n"));
	const std::string big(300, 'x');
	// The big command gives 300 + 4 = 304 = 0x130 bytes, so the prefix is 0x30, 0x01, 0, 0, which
	// shows the length is not cut to one byte.
	EXPECT_EQ(BuildRequestFrame(big, "", "").substr(0, 4), std::string("\x30\x01\x00\x00", 4));  // 300 + "#pw="
}

// ReplyFrameComplete is true only when the buffer holds the four length bytes and at least that
// many body bytes. Until then the body argument is left as it was, and bytes after the body are
// not part of it.
TEST(BackendFraming, ReplyCompleteOnlyWithLengthAndBody)
{
	std::string body = "unset";
	EXPECT_FALSE(ReplyFrameComplete("", &body));
	EXPECT_FALSE(ReplyFrameComplete(std::string("\x03\x00", 2), &body));
	EXPECT_FALSE(ReplyFrameComplete(std::string("\x03\x00\x00\x00" "ab", 6), &body));
	EXPECT_EQ(body, "unset");
	EXPECT_TRUE(ReplyFrameComplete(std::string("\x03\x00\x00\x00" "abcTRAILING", 15), &body));
	EXPECT_EQ(body, "abc");
	EXPECT_TRUE(ReplyFrameComplete(std::string("\x00\x00\x00\x00", 4), &body));
	EXPECT_EQ(body, "");
	// NUL bytes inside the body count toward the length and are kept.
	EXPECT_TRUE(ReplyFrameComplete(std::string("\x02\x00\x00\x00\x00\x01", 6), &body));
	EXPECT_EQ(body, std::string("\x00\x01", 2));
	// A prefix of four 0xFF bytes announces about 4 GiB; with only three body bytes present, the
	// reply is merely reported incomplete.
	EXPECT_FALSE(ReplyFrameComplete(std::string("\xFF\xFF\xFF\xFF" "abc", 7), &body));  // 4 GiB announced
}

TEST(BackendEscaping, ParamValuesAndSettingsText)
{
	// "%" is escaped too, so an already escaped "%3D" comes back as "%253D" instead of reading as
	// "=" on the other side.
	EXPECT_EQ(EscapeParamValue("a%b=c&d$e"), "a%25b%3Dc%26d%24e");
	EXPECT_EQ(EscapeParamValue("%3D"), "%253D");
	EXPECT_EQ(EscapeParamValue(""), "");
	// EscapeSettingsText works in place: "$" doubles and "#" becomes "$r", so the escaped text
	// holds no "#", the separator after the command in a request frame. Newlines pass unchanged.
	static const struct
	{
		const char* in;
		const char* out;
	} settings[] = {
		{"x#y$z", "x$ry$$z"},
		{"$r", "$$r"},
		{"##", "$r$r"},
		{"a=1\nb=2\n", "a=1\nb=2\n"},
	};
	for (const auto& s : settings)
	{
		std::string text = s.in;
		EscapeSettingsText(text);
		EXPECT_EQ(text, s.out);
	}
}

// IsOkReply compares the whole reply byte for byte with "OK", so a different case, a trailing
// newline, a leading space or a longer word all fail.
TEST(BackendReplies, WordsCompareExactly)
{
	EXPECT_TRUE(IsOkReply("OK"));
	for (const char* r : {"OK\n", "ok", "", " OK", "OKAY"})
		EXPECT_FALSE(IsOkReply(r)) << r;
	// ReadStartBackupReply gives 2 for "RUNNING", 1 for "OK" and 0 for anything else, using the
	// same exact comparison.
	EXPECT_EQ(ReadStartBackupReply("RUNNING"), 2);
	EXPECT_EQ(ReadStartBackupReply("OK"), 1);
	EXPECT_EQ(ReadStartBackupReply("OK\n"), 0);
	EXPECT_EQ(ReadStartBackupReply("RUNNING\n"), 0);
	EXPECT_EQ(ReadStartBackupReply(""), 0);
}

// A refusal is quoted to the user as the backend gave it, but never as a
// wall of bytes: bad UTF-8 and control characters do not reach the box.
TEST(BackendReplies, QuotableReplies)
{
	static const struct
	{
		std::string reply;
		std::u16string shown;
	} cases[] = {
		{"ERROR", u"ERROR"},
		{"", u""},
		{"no\r\nway\t!", u"no  way !"},
		{"b\xc3\xa4r", u"b\u00e4r"},
		{"a\xff\xc3", u"a\ufffd\ufffd"},
		{std::string(200, 'x'), std::u16string(200, u'x')},
		{std::string(201, 'x'), std::u16string(200, u'x') + u"..."},
		// A character beyond 16 bits is not cut in half.
		{std::string(199, 'x') + "\xf0\x9f\x98\x80" + "yz", std::u16string(199, u'x') + u"..."},
	};
	// Traced: CR, LF and tab each become one space, and each bad byte becomes U+FFFD. A reply past
	// 200 UTF-16 units keeps 200 and gets "...". With 199 x's, the emoji needs two units and would
	// end at 201, so it is dropped whole and the cut falls at 199.
	for (const auto& c : cases)
		EXPECT_EQ(QuotableReply(c.reply), c.shown) << c.reply;

	// Ok needs both reached and a reply of exactly "OK"; a default ChangeAnswer has neither.
	ChangeAnswer none;
	EXPECT_FALSE(none.Ok());
	none.reply = "OK";
	EXPECT_FALSE(none.Ok());  // an "OK" that never came from a backend
	none.reached = true;
	EXPECT_TRUE(none.Ok());
}

// ReadBackupDirs splits the reply into lines and reads them in pairs: an id line, then either
// "name|path" or a bare path with an empty name.
TEST(BackendReplies, BackupDirsInLinePairs)
{
	auto dirs = ReadBackupDirs("3\ndocs|C:\\Users\\me\\Documents\n4\nD:\\");
	ASSERT_EQ(dirs.size(), 2u);
	EXPECT_EQ(dirs[0].path, u"C:\\Users\\me\\Documents");
	EXPECT_EQ(dirs[0].name, u"docs");
	EXPECT_EQ(dirs[0].id, 3);
	EXPECT_EQ(dirs[1].path, u"D:\\");
	EXPECT_EQ(dirs[1].name, u"");
	EXPECT_EQ(dirs[1].id, 4);

	// A trailing "\n" gives an odd line count: one more, empty directory.
	dirs = ReadBackupDirs("3\n/home/me\n");
	// The empty last line starts a second pair with id 0 and no path line, so that entry has an
	// empty path.
	ASSERT_EQ(dirs.size(), 2u);
	EXPECT_EQ(dirs[1].path, u"");
	EXPECT_EQ(dirs[1].id, 0);

	// An empty reply gives no entries, not one empty entry.
	EXPECT_TRUE(ReadBackupDirs("").empty());

	// "\r" is removed; only the first "|" splits; names keep what decoded
	// before bad UTF-8, a bare path with bad UTF-8 is dropped whole.
	dirs = ReadBackupDirs("7\r\nn|a|b\r\nx\n\xC3\xA9t\xC3\xA9\xFF|p\n8\nbad\xFF");
	// Pairs traced: "7" and "n|a|b" give id 7, name n, path a|b. "x" is no number, so id 0, and
	// "été\xFF|p" keeps "été" with path p. "8" and "bad\xFF" keep the entry with id 8 but an empty
	// path.
	ASSERT_EQ(dirs.size(), 3u);
	EXPECT_EQ(dirs[0].id, 7);
	EXPECT_EQ(dirs[0].name, u"n");
	EXPECT_EQ(dirs[0].path, u"a|b");
	EXPECT_EQ(dirs[1].id, 0);
	EXPECT_EQ(dirs[1].name, u"\u00e9t\u00e9");
	EXPECT_EQ(dirs[1].path, u"p");
	EXPECT_EQ(dirs[2].id, 8);
	EXPECT_EQ(dirs[2].path, u"");
}

// BackupDirsParams numbers entries dir_N and dir_N_name from 0 in list order and ignores ids. It
// writes UTF-8 and escapes values as EscapeParamValue does: "&" to %26, "%" to %25, "$" to %24.
TEST(BackendReplies, BackupDirsParameterText)
{
	EXPECT_EQ(BackupDirsParams({}), "");
	EXPECT_EQ(BackupDirsParams({{u"C:\\data", u"data", 9}, {u"D:\\", u"D", 1}}),
		"dir_0=C:\\data&dir_0_name=data&dir_1=D:\\&dir_1_name=D");
	EXPECT_EQ(BackupDirsParams({{u"/srv/a&b=c", u"50%$", 0}}), "dir_0=/srv/a%26b%3Dc&dir_0_name=50%25%24");
	EXPECT_EQ(BackupDirsParams({{u"/home/j\u00fcrgen", u"", 0}}), "dir_0=/home/j\xC3\xBCrgen&dir_0_name=");
}

TEST(BackendReplies, StatusFields)
{
	// ReadStatus splits on "#" into last backup, job, percent, pause flag and an "&" list of
	// key=value pairs whose values are percent-decoded ("x%2Fy" gives "x/y"). A sixth field is
	// ignored.
	StatusInfo s = ReadStatus("Yesterday 10:00#DONE#100#NP#capa=4&has_server=true&server_url=x%2Fy");
	EXPECT_EQ(s.last_backup, u"Yesterday 10:00");
	EXPECT_EQ(s.job, u"DONE");
	EXPECT_EQ(s.percent, u"100");
	EXPECT_FALSE(s.paused);
	EXPECT_EQ(s.capa, 4);
	EXPECT_TRUE(s.has_server);
	EXPECT_EQ(s.server_url, u"x/y");
	EXPECT_EQ(s.new_ident, "");

	// An empty first field shows as one space, while an entirely empty reply below leaves
	// last_backup empty.
	s = ReadStatus("#INCR#55#P#");
	EXPECT_EQ(s.last_backup, u" ");
	EXPECT_EQ(s.job, u"INCR");
	EXPECT_EQ(s.percent, u"55");
	EXPECT_TRUE(s.paused);
	EXPECT_EQ(s.capa, 0);
	EXPECT_FALSE(s.has_server);
	EXPECT_EQ(s.server_url, u"");

	s = ReadStatus("");
	EXPECT_EQ(s.last_backup, u"");
	EXPECT_EQ(s.job, u"");
	EXPECT_FALSE(s.paused);

	// Flags and numbers are strict: only "P" pauses, only "true" sets has_server, and "x7" reads
	// as capa 0. An unknown key such as "other" is skipped.
	s = ReadStatus("t#INCRI#-1#p#has_server=TRUE&capa=x7&new_ident=srv%C3%A9&other=1#ignored");
	EXPECT_EQ(s.percent, u"-1");
	EXPECT_FALSE(s.paused);      // only "P"
	EXPECT_FALSE(s.has_server);  // only "true"
	EXPECT_EQ(s.capa, 0);
	EXPECT_EQ(s.new_ident, "srv\xE9");  // characters narrowed to their low byte

	// Bad UTF-8 empties only its own field, and "capa=3 " with a trailing space still reads 3.
	s = ReadStatus("bad\xFF#R_FULL#1#NP#capa=3 ");
	EXPECT_EQ(s.last_backup, u"");  // invalid UTF-8 in a field: empty
	EXPECT_EQ(s.job, u"R_FULL");
	EXPECT_EQ(s.capa, 3);
}

TEST(BackendReplies, LogPointsAndLogData)
{
	auto points = ReadLogPoints("12-Backup of today");
	ASSERT_EQ(points.size(), 1u);
	EXPECT_EQ(points[0].id, 12);
	EXPECT_EQ(points[0].text, u"Backup of today");

	// The lines are "1-a-b\r", "", "nodash" and "-x". The "\r" is removed, the empty line yields
	// nothing, a line without "-" gives id 0 and empty text, and an empty id reads as 0. Only the
	// first "-" splits.
	points = ReadLogPoints("1-a-b\r\n\nnodash\n-x\n");
	ASSERT_EQ(points.size(), 3u);
	EXPECT_EQ(points[0].text, u"a-b");
	EXPECT_EQ(points[1].id, 0);
	EXPECT_EQ(points[1].text, u"");
	EXPECT_EQ(points[2].id, 0);
	EXPECT_EQ(points[2].text, u"x");

	// ReadLogData reads the same "id-text" lines, but unlike ReadLogPoints it keeps a trailing
	// "\r" in the text.
	auto data = ReadLogData("0-Started\n2-Failed\n");
	ASSERT_EQ(data.size(), 2u);
	EXPECT_EQ(data[0].id, 0);
	EXPECT_EQ(data[0].text, u"Started");
	EXPECT_EQ(data[1].id, 2);
	EXPECT_EQ(data[1].text, u"Failed");
	EXPECT_TRUE(ReadLogData("").empty());
	EXPECT_TRUE(ReadLogPoints("").empty());

	data = ReadLogData("3-line\r\n\n");  // SplitPlain keeps "\r"
	ASSERT_EQ(data.size(), 1u);
	EXPECT_EQ(data[0].text, u"line\r");
}

// Traced: 42.9 truncates to 42, and eta_ms keeps a value beyond 32 bits. A server without
// internet_connection gets false, internet_connected 1 reads as true, and the unknown "extra"
// array is skipped.
TEST(BackendReplies, StatusDetailsMembers)
{
	StatusDetails d = ReadStatusDetails(
		R"({"last_backup_time":"today","percent_done":42.9,"eta_ms":12345678901,"currently_running":"INCR",)"
		R"("servers":[{"internet_connection":true,"name":"srv"},{"name":"lan"}],)"
		R"("time_since_last_lan_connection":1000,"internet_connected":1,"internet_status":"connected",)"
		R"("capability_bits":68,"extra":[1,2]})");
	EXPECT_TRUE(d.ok);
	EXPECT_EQ(d.last_backup_time, u"today");
	EXPECT_EQ(d.percent_done, 42);
	EXPECT_EQ(d.eta_ms, 12345678901LL);
	EXPECT_EQ(d.currently_running, u"INCR");
	ASSERT_EQ(d.servers.size(), 2u);
	EXPECT_TRUE(d.servers[0].internet_connection);
	EXPECT_EQ(d.servers[0].name, u"srv");
	EXPECT_FALSE(d.servers[1].internet_connection);
	EXPECT_EQ(d.servers[1].name, u"lan");
	EXPECT_EQ(d.time_since_last_lan_connection, 1000);
	EXPECT_TRUE(d.internet_connected);
	EXPECT_EQ(d.internet_status, u"connected");
	EXPECT_EQ(d.capability_bits, 68);
}

// ok turns false for a scalar root, for text that is not JSON, and for a member whose JSON type
// cannot become its field: a string for a number, a number for text, an integer out of range, or a
// server that is not an object. Bools become text or numbers, strings and arrays become bools, and
// a servers value that is a string is skipped.
TEST(BackendReplies, StatusDetailsConversions)
{
	static const struct
	{
		const char* name;
		const char* json;
		bool ok;
	} cases[] = {
		{"empty object", "{}", true},
		{"null root", "null", true},
		{"array root", "[1,2]", true},
		{"string root", "\"x\"", false},
		{"number root", "5", false},
		{"bool root", "true", false},
		{"not JSON", "STATUS?", false},
		{"empty reply", "", false},
		{"string for int", R"({"percent_done":"5"})", false},
		{"number for text", R"({"last_backup_time":5})", false},
		{"bool for text", R"({"internet_status":true})", true},
		{"bool for int", R"({"percent_done":true})", true},
		{"int beyond 32 bits", R"({"percent_done":2147483648})", false},
		{"int at 32-bit limit", R"({"capability_bits":-2147483648})", true},
		{"int64 beyond range", R"({"eta_ms":9223372036854775808})", false},
		{"real beyond int", R"({"percent_done":3e10})", false},
		{"string for bool", R"({"internet_connected":"no"})", true},
		{"object for int", R"({"capability_bits":{}})", false},
		{"servers object", R"({"servers":{"name":"x"}})", false},
		{"servers string", R"({"servers":"x"})", true},
		{"server element a string", R"({"servers":["x"]})", false},
		{"server name a number", R"({"servers":[{"name":1}]})", false},
		{"deep nesting", "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]", true},
	};
	for (const auto& c : cases)
		EXPECT_EQ(ReadStatusDetails(c.json).ok, c.ok) << c.name;

	// Members absent from the object leave the zero and empty starting values.
	StatusDetails empty = ReadStatusDetails("{}");
	EXPECT_EQ(empty.last_backup_time, u"");
	EXPECT_EQ(empty.percent_done, 0);
	EXPECT_EQ(empty.eta_ms, 0);
	EXPECT_TRUE(empty.servers.empty());
	EXPECT_FALSE(empty.internet_connected);
	EXPECT_EQ(empty.capability_bits, 0);

	// Read in order up to the bad member: what came before stays.
	StatusDetails partial = ReadStatusDetails(R"({"last_backup_time":"t","percent_done":7,"eta_ms":"x","capability_bits":5})");
	// Members are converted in document order and reading stops at the first failure: percent_done
	// 7 is kept, while capability_bits after the bad eta_ms stays 0.
	EXPECT_FALSE(partial.ok);
	EXPECT_EQ(partial.last_backup_time, u"t");
	EXPECT_EQ(partial.percent_done, 7);
	EXPECT_EQ(partial.capability_bits, 0);

	// A bool becomes the text "true", and -3.9 truncates toward zero to -3. A non-empty array
	// counts as true and an empty string as false.
	EXPECT_EQ(ReadStatusDetails(R"({"internet_status":true,"percent_done":-3.9})").internet_status, u"true");
	EXPECT_EQ(ReadStatusDetails(R"({"percent_done":-3.9})").percent_done, -3);
	EXPECT_TRUE(ReadStatusDetails(R"({"internet_connected":[0]})").internet_connected);
	EXPECT_FALSE(ReadStatusDetails(R"({"internet_connected":""})").internet_connected);
}

TEST(BackendReplies, StatusDetailsTextsThroughTheGivenDecoder)
{
	// The decoder gives one X per input byte, so "error:abc" (9 bytes) must come back as nine X's
	// and "ab" as two, showing that the text members go through it.
	const auto upper = [](const std::string& bytes) { return std::u16string(bytes.size(), u'X'); };
	StatusDetails d = ReadStatusDetails(R"({"internet_status":"error:abc","servers":[{"name":"ab"}]})", upper);
	EXPECT_TRUE(d.ok);
	EXPECT_EQ(d.internet_status, u"XXXXXXXXX");
	EXPECT_EQ(d.servers[0].name, u"XX");
}
