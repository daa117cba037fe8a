// File and memory settings readers through a real server object, on real files.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/ISettingsReader.h"
#include "server/quenlix.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"
#include "server/settings/settings_reader.h"

namespace
{

struct ReaderDeleter
{
	void operator()(ISettingsReader* reader) const { reader->Release(); }
};
typedef std::unique_ptr<ISettingsReader, ReaderDeleter> ReaderPtr;

class SettingsReaderTest : public ::testing::Test
{
protected:
	ReaderPtr File(const std::string& name) { return ReaderPtr(server_.NewFileSettingsReader(folder_.File(name))); }
	ReaderPtr Memory(const std::string& text) { return ReaderPtr(server_.NewMemorySettingsReader(text)); }

	Quenlix server_;
	TempFolder folder_;
};

TEST_F(SettingsReaderTest, TypedGettersOfFoundAndMissingKeys)
{
	WriteFileText(folder_.File("s.cfg"), "port=8080\nratio=0.25\nname=host1\nempty=\nword=abc\nneg=-12x\n");
	ReaderPtr file = File("s.cfg");
	ReaderPtr memory = Memory("port=8080\nratio=0.25\nname=host1\nempty=\nword=abc\nneg=-12x\n");
	for (ISettingsReader* r : {file.get(), memory.get()})
	{
		EXPECT_EQ(8080, r->GetInt(u"port", 1));
		EXPECT_EQ(8080, r->GetInt(std::string("port"), 1));
		EXPECT_EQ(-12, r->GetInt(u"neg", 1));
		EXPECT_EQ(0, r->GetInt(u"word", 7));  // found, unreadable: 0, not the default
		EXPECT_EQ(0, r->GetInt(std::string("word"), 7));
		EXPECT_EQ(7, r->GetInt(u"missing", 7));
		EXPECT_EQ(7, r->GetInt(std::string("missing"), 7));
		EXPECT_FLOAT_EQ(0.25f, r->GetFloat(u"ratio", 1.0f));
		EXPECT_FLOAT_EQ(0.25f, r->GetFloat(std::string("ratio"), 1.0f));
		EXPECT_FLOAT_EQ(0.0f, r->GetFloat(u"word", 1.0f));
		EXPECT_FLOAT_EQ(1.5f, r->GetFloat(std::string("missing"), 1.5f));
		EXPECT_EQ(u"host1", r->GetString(u"name"));
		EXPECT_EQ(u"", r->GetString(u"missing"));
		EXPECT_EQ(u"dflt", r->GetString(u"missing", u"dflt"));
		EXPECT_EQ(u"", r->GetString(u"empty", u"dflt"));  // found and empty: not the default
		EXPECT_EQ("host1", r->GetString(std::string("name")));
		EXPECT_EQ("", r->GetString(std::string("missing")));
		EXPECT_EQ("dflt", r->GetString(std::string("missing"), std::string("dflt")));
		EXPECT_EQ("", r->GetString(std::string("empty"), std::string("dflt")));
		std::u16string untouched = u"keep";
		EXPECT_FALSE(r->Lookup(u"missing", &untouched));
		EXPECT_EQ(u"keep", untouched);
	}
}

TEST_F(SettingsReaderTest, DuplicatesLastWinInFilesAndFirstWinInMemory)
{
	const std::string text = "a=first\na=second\n";
	WriteFileText(folder_.File("dup.cfg"), text);
	EXPECT_EQ(u"second", File("dup.cfg")->GetString(u"a"));
	EXPECT_EQ(u"first", Memory(text)->GetString(u"a"));
}

TEST_F(SettingsReaderTest, AMissingFileHasNoKeys)
{
	ReaderPtr reader = File("absent.cfg");
	EXPECT_TRUE(reader->GetKeys().empty());
	EXPECT_EQ(u"default", reader->GetString(u"a", u"default"));
}

TEST_F(SettingsReaderTest, KeysInOrderOfUtf16Units)
{
	// U+00E9 sorts before U+4E2D, which sorts before the surrogate pair of U+1F600.
	ReaderPtr reader = Memory("b=1\n\xf0\x9f\x98\x80=4\n\xe4\xb8\xad=3\n\xc3\xa9=2\nA=0\n");
	EXPECT_EQ((std::vector<std::u16string>{u"A", u"b", u"\u00e9", u"\u4e2d", u"\U0001F600"}), reader->GetKeys());
}

TEST_F(SettingsReaderTest, NarrowLookupPassesOnlyLowBytes)
{
	ReaderPtr reader = Memory("caf\xc3\xa9=cr\xc3\xa8me\nplain=\xc3\xa9t\xc3\xa9\n");
	// The narrow key is widened byte by byte, so UTF-8 bytes of a key never match.
	EXPECT_EQ("none", reader->GetString(std::string("caf\xc3\xa9"), std::string("none")));
	// A found value comes back as the low bytes of its units: U+00E9 -> 0xE9.
	EXPECT_EQ("\xe9t\xe9", reader->GetString(std::string("plain")));
	EXPECT_EQ(u"cr\u00e8me", reader->GetString(u"caf\u00e9"));
}

TEST_F(SettingsReaderTest, ReadersOfOneNameShareOneRead)
{
	const std::string path = folder_.File("shared.cfg");
	WriteFileText(path, "v=1\n");
	ReaderPtr first = File("shared.cfg");
	WriteFileText(path, "v=2\n");
	ReaderPtr second = File("shared.cfg");
	EXPECT_EQ(u"1", second->GetString(u"v"));  // served from the first read
	first.reset();
	ReaderPtr third = File("shared.cfg");
	EXPECT_EQ(u"1", third->GetString(u"v"));  // the record lives while a reader does
	second.reset();
	third.reset();
	ReaderPtr fresh = File("shared.cfg");
	EXPECT_EQ(u"2", fresh->GetString(u"v"));  // read again after the last one ended

	// Another spelling of the same path is another record.
	WriteFileText(path, "v=3\n");
	ReaderPtr spelled(server_.NewFileSettingsReader(folder_.path() + "//shared.cfg"));
	EXPECT_EQ(u"3", spelled->GetString(u"v"));
	EXPECT_EQ(u"2", fresh->GetString(u"v"));
}

TEST_F(SettingsReaderTest, ReadersAreMadeUsedAndReleasedOnManyThreads)
{
	WriteFileText(folder_.File("busy.cfg"), "n=42\n");
	std::vector<std::thread> threads;
	std::vector<int> wrong(8, 0);
	for (int t = 0; t < 8; ++t)
	{
		threads.emplace_back([this, t, &wrong] {
			for (int i = 0; i < 200; ++i)
			{
				ReaderPtr reader = File("busy.cfg");
				if (reader->GetInt(u"n", 0) != 42 || reader->GetKeys().size() != 1)
					++wrong[t];
			}
		});
	}
	for (auto& thread : threads)
		thread.join();
	EXPECT_EQ(std::vector<int>(8, 0), wrong);
}

}  // namespace
