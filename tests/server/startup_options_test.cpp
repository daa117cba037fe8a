// The start-up's option parser and the "args.txt" vector, from argument lists.
#include <gtest/gtest.h>

#include "server/service_mode.h"
#include "server/startup.h"

namespace
{
	// Puts "Server" in front as the program name. This way each list is parsed as a full command
	// line and its first entry is never taken as an option.
	StartupOptions Parse(std::vector<std::string> args)
	{
		args.insert(args.begin(), "Server");
		return ParseStartupOptions(args);
	}

	TEST(StartupOptions, DefaultsWithoutArguments)
	{
		StartupOptions o = Parse({});
		EXPECT_EQ(34255, o.port);
		EXPECT_EQ(5, o.workers);
		EXPECT_EQ(1, o.lbWeight);
		EXPECT_EQ(2305, o.lbPort);
		EXPECT_FALSE(o.noServer);
		EXPECT_TRUE(o.plugins.empty());
		EXPECT_TRUE(o.params.empty());
	}

	TEST(StartupOptions, LongAndShortFormsSetTheirValues)
	{
		// "-ll WARN" comes back as "warn", so the level name is lower-cased when it is parsed. A
		// negative rotate size is kept as given, and "hasRotate..." records that the option was
		// present.
		StartupOptions o = Parse({"-p", "80", "--workers", "7", "-lb", "10.0.0.1", "-lbw", "3", "-lbp", "99",
			"-u", "www", "--workingdir", "/srv", "-lf", "log.txt", "-ll", "WARN", "--pidfile", "p.pid",
			"-n", "-d", "--rotate-filesize", "-5", "--rotate-numfiles", "3"});
		EXPECT_EQ(80, o.port);
		EXPECT_EQ(7, o.workers);
		EXPECT_EQ("10.0.0.1", o.lbAddress);
		EXPECT_EQ(3, o.lbWeight);
		EXPECT_EQ(99, o.lbPort);
		EXPECT_EQ("www", o.user);
		EXPECT_EQ("/srv", o.workingDir);
		EXPECT_EQ("log.txt", o.logFile);
		EXPECT_EQ("warn", o.logLevel);
		EXPECT_EQ("p.pid", o.pidFile);
		EXPECT_TRUE(o.noServer);
		EXPECT_TRUE(o.hasRotateFileSize);
		EXPECT_EQ(-5, o.rotateFileSize);
		EXPECT_TRUE(o.hasRotateNumFiles);
		EXPECT_EQ(3, o.rotateNumFiles);
		EXPECT_TRUE(o.params.empty());
	}

	TEST(StartupOptions, NegativeWorkerCountIsZero)
	{
		// An empty value also counts as 0. Only the listed values are checked.
		const struct { const char* value; int workers; } cases[] = {{"0", 0}, {"-3", 0}, {"", 0}, {"2", 2}};
		for (const auto& c : cases)
			EXPECT_EQ(c.workers, Parse({"--workers", c.value}).workers) << c.value;
	}

	TEST(StartupOptions, PluginOptionsCollectInOrderOthersOverride)
	{
		// All three plug-in spellings append to one list in the order given. A repeated "--port"
		// keeps only its last value.
		StartupOptions o = Parse({"--plugin", "b.so", "-a", "a.so", "--add", "c.so", "--port", "1", "--port", "2"});
		EXPECT_EQ((std::vector<std::string>{"b.so", "a.so", "c.so"}), o.plugins);
		EXPECT_EQ(2, o.port);
	}

	TEST(StartupOptions, ValueIsTheNextArgumentWhateverItHolds)
	{
		// "--plugin" takes "--port" as its path, so the port option never runs and the default
		// 34255 stays.
		StartupOptions o = Parse({"--logfile", "-weird", "--plugin", "--port"});
		EXPECT_EQ("-weird", o.logFile);
		EXPECT_EQ((std::vector<std::string>{"--port"}), o.plugins);
		EXPECT_EQ(34255, o.port);
	}

	TEST(StartupOptions, OptionAsLastArgumentGetsEmptyValue)
	{
		// An empty value reads as port 0, the same as the "" row in the port table below.
		EXPECT_EQ(0, Parse({"--port"}).port);
		EXPECT_EQ((std::vector<std::string>{""}), Parse({"--plugin"}).plugins);
	}

	// A port is decimal digits alone, at most 65535; anything else is kept as
	// given and marked, so that the start-up refuses it.
	TEST(StartupOptions, PortValueIsAWholeNumberFrom0To65535)
	{
		const struct
		{
			const char* value;
			bool valid;
			int port;  // when valid
		} cases[] = {
			{"0", true, 0}, {"80", true, 80}, {"65535", true, 65535}, {"", true, 0}, {"00080", true, 80},
			{"65536", false, 0}, {"99999", false, 0}, {"123456", false, 0}, {"127.0.0.1:41238", false, 0},
			{"[::1]:9000", false, 0}, {"/run/wendro.sock", false, 0}, {"-1", false, 0}, {"+80", false, 0},
			{" 80", false, 0}, {"80 ", false, 0}, {"80x", false, 0}, {"0x50", false, 0},
		};
		for (const auto& c : cases)
		{
			SCOPED_TRACE(c.value);
			StartupOptions o = Parse({"-p", c.value});
			// "portText" keeps the raw text whether or not it is valid.
			EXPECT_EQ(c.valid, o.portValid);
			EXPECT_EQ(c.value, o.portText);
			if (c.valid)
			{
				EXPECT_EQ(c.port, o.port);
			}
		}
		// With no port option at all, the default port counts as valid.
		EXPECT_TRUE(Parse({}).portValid);
		// A later value replaces an earlier one, the refusal too.
		EXPECT_TRUE(Parse({"--port", "x", "--port", "81"}).portValid);
	}

	TEST(StartupOptions, NamesAreComparedWholeAndCaseSensitively)
	{
		// Neither name matches "--port", so both go to the parameter map with their dashes removed
		// and their case kept.
		StartupOptions o = Parse({"--Port", "81", "--portx", "82"});
		EXPECT_EQ(34255, o.port);
		EXPECT_EQ("81", o.params["Port"]);
		EXPECT_EQ("82", o.params["portx"]);
	}

	struct ParamCase
	{
		std::vector<std::string> args;
		StrMap expected;
	};

	TEST(StartupOptions, UnrecognisedOptionsBecomeParametersByTheKeyRules)
	{
		// When the next argument does not start with a dash and is not empty, it becomes the value
		// and the whole name is the key ("x=1"). Otherwise the name splits at its last "="
		// ("a=b=c" gives key "a=b"), or without "=" the value is "true". "--" followed by "v"
		// gives key "-". "plain", "" and "-" make no entry, and a repeated key keeps its last
		// value.
		const ParamCase cases[] = {
			{{"--x=1", "y"}, {{"x=1", "y"}}},
			{{"--x=1", "-y"}, {{"x", "1"}, {"y", "true"}}},
			{{"--a=b=c"}, {{"a=b", "c"}}},
			{{"-k"}, {{"k", "true"}}},
			{{"-k", ""}, {{"k", "true"}}},
			{{"--sqlite_tmpdir="}, {{"sqlite_tmpdir", ""}}},
			{{"--cmdline", "--version"}, {{"cmdline", "true"}, {"version", "true"}}},
			{{"--cmdline", "x"}, {{"cmdline", "x"}}},
			{{"--", "v"}, {{"-", "v"}}},
			{{"-single", "v1", "-single", "v2"}, {{"single", "v2"}}},
			{{"plain", "", "-", "--k", "v"}, {{"k", "v"}}},
		};
		for (const ParamCase& c : cases)
		{
			StartupOptions o = Parse(c.args);
			EXPECT_EQ(c.expected, o.params) << "first argument " << c.args[0];
		}
	}

	TEST(StartupOptions, LogLevelNames)
	{
		// Only lower-case names are known: debug -1, info 0, warn 1, error 2.
		const struct { const char* name; bool known; int level; } cases[] = {
			{"debug", true, -1}, {"warn", true, 1}, {"info", true, 0}, {"error", true, 2},
			{"verbose", false, 0}, {"WARN", false, 0}, {"", false, 0},
		};
		for (const auto& c : cases)
		{
			// Starting from 99 shows that a known name really wrote the level.
			int level = 99;
			EXPECT_EQ(c.known, LogLevelFromName(c.name, &level)) << c.name;
			if (c.known)
			{
				EXPECT_EQ(c.level, level) << c.name;
			}
		}
	}

	TEST(ArgsFile, OneArgumentPerLineAsItStands)
	{
		// The program name comes first. After it, the text is split at each "\n", and a "\r"
		// before the newline is dropped. Spaces and quotes stay inside the argument. A trailing
		// newline, or an empty text, adds one empty argument.
		EXPECT_EQ((std::vector<std::string>{"prog", "--version"}), ArgumentsFromFileText("prog", "--version"));
		EXPECT_EQ((std::vector<std::string>{"prog", "--version", ""}), ArgumentsFromFileText("prog", "--version\n"));
		EXPECT_EQ((std::vector<std::string>{"prog", "--port 80", "-a", ""}),
			ArgumentsFromFileText("prog", "--port 80\r\n-a\r\n"));
		EXPECT_EQ((std::vector<std::string>{"prog", ""}), ArgumentsFromFileText("prog", ""));
		EXPECT_EQ((std::vector<std::string>{"prog", "\"quoted arg\""}), ArgumentsFromFileText("prog", "\"quoted arg\""));
	}

	TEST(ServiceControls, AcceptMaskTable)
	{
		// Codes 2 and 3 share bit 2, and codes 7 to 10 share bit 16. Codes 0, 4, 11, 15 and 255
		// give no bit.
		const struct { unsigned code; int bit; } cases[] = {
			{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 0}, {5, 4}, {6, 8}, {7, 16}, {8, 16}, {9, 16}, {10, 16},
			{11, 0}, {12, 32}, {13, 64}, {14, 128}, {15, 0}, {255, 0},
		};
		for (const auto& c : cases)
			EXPECT_EQ(c.bit, ControlAcceptMask(c.code)) << "control " << c.code;
	}
}
