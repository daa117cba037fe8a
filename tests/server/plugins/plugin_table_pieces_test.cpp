// The plug-in table built from its pieces alone (a log that records, and the
// server it hands to plug-ins, which it must never call), with no server
// object: real libraries through dlopen and plug-in kinds of the test's own.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server/interface/IPluginFactory.h"
#include "server/interface/IPluginInstance.h"
#include "server/plugins/plugin_table.h"
#include "platform/dynamic_library.h"
#include "tests/support/recording_log.h"

using test_support::LogLine;

namespace
{

class CountingInstance : public IPluginInstance
{
public:
	void Release() override {}
	bool Reload() override { return ++reloads > 0; }
	bool OnAcquire() override { return ++acquires > 0; }
	int reloads = 0;
	int acquires = 0;
};

// Makes a fresh instance each time; nested, when given, is instantiated from
// inside CreateInstance, as a plug-in may.
class CountingFactory : public IPluginFactory
{
public:
	explicit CountingFactory(PluginTable* table = nullptr, const char* nested = nullptr)
		: table_(table), nested_(nested)
	{
	}
	void Release() override {}
	IPluginInstance* CreateInstance(StrMap&) override
	{
		if (table_ != nullptr)
			nestedId = table_->Instantiate(nested_, StrMap());
		made.emplace_back(new CountingInstance);
		return made.back().get();
	}
	std::vector<std::unique_ptr<CountingInstance>> made;
	PLUGIN_ID nestedId = 0;

private:
	PluginTable* const table_;
	const char* const nested_;
};

template <typename Function>
Function Export(const char* path, const char* name)
{
	void* library = platform::OpenLibrary(path, nullptr, nullptr);
	return reinterpret_cast<Function>(platform::FindSymbol(library, name));
}

class PluginTablePieces : public ::testing::Test
{
protected:
	test_support::RecordingLog log_;
	// Stands for the host's server object: the table hands it to LoadActions
	// and must not call it (it is no server at all).
	char notAServer_ = 0;
	IServer* const handed_ = reinterpret_cast<IServer*>(&notAServer_);
	PluginTable table_{log_, handed_};
};

TEST_F(PluginTablePieces, LoadActionsIsHandedTheTablesPluginServer)
{
	typedef IServer* (*HandedFunction)();
	typedef int (*CountFunction)();
	const int before = Export<CountFunction>(TEST_PLUGIN_KEEPS_SERVER, "PartialPluginLoadCount")();
	ASSERT_TRUE(table_.LoadLibrary(TEST_PLUGIN_KEEPS_SERVER));
	EXPECT_EQ(before + 1, Export<CountFunction>(TEST_PLUGIN_KEEPS_SERVER, "PartialPluginLoadCount")());
	EXPECT_EQ(handed_, Export<HandedFunction>(TEST_PLUGIN_KEEPS_SERVER, "PartialPluginHandedServer")());
	EXPECT_TRUE(log_.Lines().empty());
	// No UnloadActions: the library stays in the table.
	EXPECT_TRUE(table_.UnloadLibrary(TEST_PLUGIN_KEEPS_SERVER));
	EXPECT_TRUE(table_.UnloadLibrary(TEST_PLUGIN_KEEPS_SERVER));
}

TEST_F(PluginTablePieces, AFailedLoadIsLoggedToTheTablesLog)
{
	const std::string path = "/nonexistent/wendro/no_such_plugin.so";
	EXPECT_FALSE(table_.LoadLibrary(path));
	std::vector<LogLine> lines = log_.Lines();
	ASSERT_EQ(1u, lines.size());
	EXPECT_EQ(LL_INFO, lines[0].level);
	EXPECT_EQ(0u, lines[0].message.find("Loading DLL \"" + path + "\" failed. Error Code: ")) << lines[0];
	EXPECT_NE(std::string::npos, lines[0].message.find("no_such_plugin.so")) << lines[0];
	EXPECT_FALSE(table_.UnloadLibrary(path));
}

TEST_F(PluginTablePieces, KindsGiveInstancesPerThreadOrSharedAndMayNest)
{
	CountingFactory perThread;
	CountingFactory shared;
	CountingFactory nesting(&table_, "shared");
	ASSERT_TRUE(table_.RegisterPerThread(&perThread, "per_thread"));
	ASSERT_TRUE(table_.RegisterShared(&shared, "shared"));
	ASSERT_TRUE(table_.RegisterShared(&nesting, "nesting"));
	EXPECT_FALSE(table_.RegisterShared(&shared, "shared"));

	const PLUGIN_ID mine = table_.Instantiate("per_thread", StrMap());
	EXPECT_EQ(1, mine);
	EXPECT_TRUE(perThread.made.empty());  // made when a thread first asks
	IPluginInstance* first = table_.GetInstance(7, mine);
	EXPECT_EQ(first, table_.GetInstance(7, mine));
	IPluginInstance* other = nullptr;
	std::thread([&] { other = table_.GetInstance(8, mine); }).join();
	EXPECT_NE(first, other);
	ASSERT_EQ(2u, perThread.made.size());
	EXPECT_EQ(2, perThread.made[0]->acquires);
	EXPECT_TRUE(table_.Reload(mine));
	EXPECT_EQ(1, perThread.made[1]->reloads);

	// The plug-in lock is recursive: a factory may instantiate from inside.
	EXPECT_EQ(2, table_.Instantiate("nesting", StrMap()));
	EXPECT_EQ(3, nesting.nestedId);
	EXPECT_EQ(1u, shared.made.size());
	EXPECT_EQ(-1, table_.Instantiate("no such kind", StrMap()));
	EXPECT_TRUE(log_.Lines().empty());
}

}  // namespace
