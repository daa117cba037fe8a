// Plug-in libraries (real shared libraries through dlopen) and plug-in kinds.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "server/interface/IPluginFactory.h"
#include "platform/dynamic_library.h"
#include "tests/support/test_server.h"
#include "server/quenlix.h"
#include "test_plugin_probe.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_folder.h"

namespace
{
	// The test plug-in starts a thread that waits for the start-up; each test
	// signals it first and lets that thread finish before the server goes.
	class Plugins : public ::testing::Test
	{
	protected:
		// Runs before each test body: SignalStarted must come before any load so the test
		// plug-in's waiting thread can go on.
		Plugins()
		{
			// One above LL_ERROR; the tests that check console text lower the level again
			// themselves.
			server.SetLogLevel(LL_ERROR + 1);
			// CountInRing and RingMessages read only what this ring still holds, at most 64
			// entries.
			server.SetLogRingSize(64);
			server.SignalStarted();
		}
		// Waits up to 200 × 10 ms for one "start-up finished" line per counted load, then 20 ms
		// more, so each plug-in thread ends before the server is destroyed.
		~Plugins() override
		{
			for (int waited = 0; waited < 200 && CountInRing("start-up finished") < loads_; ++waited)
				std::this_thread::sleep_for(std::chrono::milliseconds(10));
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
		}

		// Counts only paths that contain "wendro_test_plugin.so"; the tests that load renamed
		// copies through the server raise loads_ by hand.
		bool Load(const std::string& path)
		{
			bool loaded = server.LoadPluginLibrary(path);
			if (loaded && path.find("wendro_test_plugin.so") != std::string::npos)
				++loads_;
			return loaded;
		}

		std::vector<std::string> RingMessages()
		{
			std::vector<std::string> messages;
			// size_t(-1) asks for every entry the ring holds.
			std::vector<LogRingEntry> ring = server.GetLogRingEntries(static_cast<size_t>(-1));
			// Sorted by id so that messages come in id order, which
			// UnloadAllCallsEveryLibraryInPathOrder compares against.
			std::sort(ring.begin(), ring.end(), [](const LogRingEntry& a, const LogRingEntry& b) { return a.id < b.id; });
			for (const LogRingEntry& e : ring)
				if (e.id != -1)
					messages.push_back(e.message);
			return messages;
		}

		// Matches substrings, so one message can count for more than one needle.
		int CountInRing(const std::string& needle)
		{
			int count = 0;
			for (const std::string& m : RingMessages())
				if (m.find(needle) != std::string::npos)
					++count;
			return count;
		}

		// The static_cast holds only for instances of kinds from TEST_PLUGIN.
		TestPluginInstance* Probe(THREAD_ID tid, PLUGIN_ID id)
		{
			return static_cast<TestPluginInstance*>(server.GetPluginInstance(tid, id));
		}

		Quenlix& server = test_support::NewServer();
		int loads_ = 0;
	};

	TEST_F(Plugins, IdsStartAtOneAndPerThreadInstancesAreMadePerThread)
	{
		ASSERT_TRUE(Load(TEST_PLUGIN));
		StrMap params = {{"colour", "blue"}};
		PLUGIN_ID first = server.InstantiatePlugin("tp_per_thread", params);
		PLUGIN_ID second = server.InstantiatePlugin("tp_per_thread", params);
		EXPECT_EQ(1, first);
		EXPECT_EQ(2, second);

		const THREAD_ID me = server.GetThreadID();
		TestPluginInstance* mine = Probe(me, first);
		ASSERT_NE(nullptr, mine);
		EXPECT_EQ(mine, Probe(me, first));
		// Two lookups on this thread, and each one calls OnAcquire: 2, against 1 for the other
		// thread's single lookup.
		EXPECT_EQ(2, mine->AcquireCount());
		EXPECT_EQ("blue", mine->Parameter("colour"));
		EXPECT_NE(mine, Probe(me, second));

		TestPluginInstance* theirs = nullptr;
		std::thread other([&] { theirs = Probe(server.GetThreadID(), first); });
		other.join();
		ASSERT_NE(nullptr, theirs);
		EXPECT_NE(mine, theirs);
		EXPECT_EQ(1, theirs->AcquireCount());
	}

	TEST_F(Plugins, SharedInstanceIsMadeAtOnceAndNeverAcquired)
	{
		ASSERT_TRUE(Load(TEST_PLUGIN));
		StrMap params;
		PLUGIN_ID id = server.InstantiatePlugin("tp_shared", params);
		ASSERT_GT(id, 0);
		// For a shared kind the thread id does not matter: 1 and 99 give the same instance.
		TestPluginInstance* shared = Probe(1, id);
		ASSERT_NE(nullptr, shared);
		EXPECT_EQ(shared, Probe(99, id));
		EXPECT_EQ(0, shared->AcquireCount());
		EXPECT_TRUE(server.ReloadPlugin(id));
		EXPECT_EQ(1, shared->ReloadCount());
	}

	TEST_F(Plugins, UnknownKindsAndIdsGiveNothing)
	{
		ASSERT_TRUE(Load(TEST_PLUGIN));
		StrMap params;
		EXPECT_EQ(-1, server.InstantiatePlugin("no such kind", params));
		// The failed "no such kind" took no id, so the first good instance still gets 1.
		EXPECT_EQ(1, server.InstantiatePlugin("tp_shared", params));  // the counter did not move
		EXPECT_EQ(nullptr, server.GetPluginInstance(1, 42));
		EXPECT_FALSE(server.ReloadPlugin(42));
		StrMap refuse = {{"refuse", "1"}};
		PLUGIN_ID refused = server.InstantiatePlugin("tp_per_thread", refuse);
		EXPECT_EQ(nullptr, server.GetPluginInstance(1, refused));
		// Nothing was stored, but the id now has its (empty) instance map: all of none reloaded.
		EXPECT_TRUE(server.ReloadPlugin(refused));
	}

	TEST_F(Plugins, ReloadOfPerThreadKindNeedsAnInstanceAndAsksEveryOne)
	{
		ASSERT_TRUE(Load(TEST_PLUGIN));
		StrMap good;
		PLUGIN_ID id = server.InstantiatePlugin("tp_per_thread", good);
		// No thread has asked for an instance yet, so there is nothing to reload and the answer is
		// false, unlike the refused id in UnknownKindsAndIdsGiveNothing.
		EXPECT_FALSE(server.ReloadPlugin(id));
		TestPluginInstance* a = Probe(1, id);
		TestPluginInstance* b = Probe(2, id);
		EXPECT_TRUE(server.ReloadPlugin(id));
		EXPECT_EQ(1, a->ReloadCount());
		EXPECT_EQ(1, b->ReloadCount());

		StrMap failing = {{"fail_reload", "1"}};
		PLUGIN_ID bad = server.InstantiatePlugin("tp_per_thread", failing);
		TestPluginInstance* c = Probe(1, bad);
		TestPluginInstance* d = Probe(2, bad);
		EXPECT_FALSE(server.ReloadPlugin(bad));
		EXPECT_EQ(1, c->ReloadCount());
		EXPECT_EQ(1, d->ReloadCount());  // asked even after the first said false
	}

	// CreateInstance always returns nullptr; the tests need only the count of calls and the id of
	// the nested call.
	class CountingFactory : public IPluginFactory
	{
	public:
		explicit CountingFactory(Quenlix* nested = nullptr) : nested_(nested) {}
		WENDRO_IOBJECT_RELEASE
		IPluginInstance* CreateInstance(StrMap&) override
		{
			++created;
			if (nested_ != nullptr)
			{
				StrMap none;
				nestedId = nested_->InstantiatePlugin("other", none);  // the plug-in lock is recursive
			}
			return nullptr;
		}
		int created = 0;
		PLUGIN_ID nestedId = 0;

	private:
		Quenlix* nested_;
	};

	// Per-thread and shared kinds keep separate name sets, so "both" registers once in each; the
	// second registration in either set fails.
	TEST_F(Plugins, KindNamesAreUniquePerTableAndPerThreadWins)
	{
		CountingFactory perThread;
		CountingFactory shared;
		EXPECT_TRUE(server.RegisterPerThreadPlugin(&perThread, "both"));
		EXPECT_FALSE(server.RegisterPerThreadPlugin(&shared, "both"));
		EXPECT_TRUE(server.RegisterSharedPlugin(&shared, "both"));
		EXPECT_FALSE(server.RegisterSharedPlugin(&perThread, "both"));
		StrMap params;
		EXPECT_EQ(1, server.InstantiatePlugin("both", params));
		// Had the shared kind been chosen, its instance would be made at once; both counts at 0
		// show the per-thread kind won.
		EXPECT_EQ(0, perThread.created);  // per-thread: nothing made yet
		EXPECT_EQ(0, shared.created);
	}

	TEST_F(Plugins, FactoryMayCallBackIntoThePluginTable)
	{
		CountingFactory other;
		CountingFactory nesting(&server);
		server.RegisterSharedPlugin(&other, "other");
		server.RegisterSharedPlugin(&nesting, "nesting");
		StrMap params;
		// The outer instantiation gets id 1 and the nested one 2, so the outer id is taken before
		// CreateInstance runs.
		EXPECT_EQ(1, server.InstantiatePlugin("nesting", params));
		EXPECT_EQ(2, nesting.nestedId);
		EXPECT_EQ(1, other.created);
	}

	TEST_F(Plugins, SamePathTwiceRunsLoadActionsTwiceWithOneEntry)
	{
		ASSERT_TRUE(Load(TEST_PLUGIN));
		ASSERT_TRUE(Load(TEST_PLUGIN));
		// Both loads of one path ran LoadActions, but the table keeps a single entry, so only one
		// unload succeeds.
		EXPECT_EQ("2", server.GetParameter("tp_load_count"));
		EXPECT_TRUE(server.UnloadPluginLibrary(TEST_PLUGIN));
		EXPECT_EQ(1, CountInRing("UnloadActions"));
		EXPECT_FALSE(server.UnloadPluginLibrary(TEST_PLUGIN));
	}

	TEST_F(Plugins, LibraryWithoutLoadActionsIsKeptButReportsFalse)
	{
		// The load reports false, yet the library stays in the table, and its UnloadActions runs
		// on unload.
		EXPECT_FALSE(Load(TEST_PLUGIN_UNLOAD_ONLY));
		typedef int (*CountFunction)();
		// Opening the same path again yields the already loaded library, so the counter read here
		// is the one the unload moves.
		void* library = platform::OpenLibrary(TEST_PLUGIN_UNLOAD_ONLY, nullptr, nullptr);
		CountFunction count = reinterpret_cast<CountFunction>(platform::FindSymbol(library, "PartialPluginUnloadCount"));
		ASSERT_NE(nullptr, count);
		const int before = count();
		EXPECT_TRUE(server.UnloadPluginLibrary(TEST_PLUGIN_UNLOAD_ONLY));
		EXPECT_EQ(before + 1, count());
		EXPECT_FALSE(server.UnloadPluginLibrary(TEST_PLUGIN_UNLOAD_ONLY));
	}

	TEST_F(Plugins, LibraryWithoutUnloadActionsStaysInTheTable)
	{
		EXPECT_TRUE(Load(TEST_PLUGIN_LOAD_ONLY));
		// With no UnloadActions to run, the entry stays, so every unload reports true.
		EXPECT_TRUE(server.UnloadPluginLibrary(TEST_PLUGIN_LOAD_ONLY));
		EXPECT_TRUE(server.UnloadPluginLibrary(TEST_PLUGIN_LOAD_ONLY));
	}

	TEST_F(Plugins, FailedLoadLogsPathNumberAndLoaderText)
	{
		TempFolder folder;
		const std::string path = folder.File("libmissing.so");
		// LL_INFO so the failure line reaches stdout, where it is captured.
		server.SetLogLevel(LL_INFO);
		testing::internal::CaptureStdout();
		EXPECT_FALSE(Load(path));
		std::string console = testing::internal::GetCapturedStdout();
		const std::string expected = "Loading DLL \"" + path + "\" failed. Error Code: ";
		EXPECT_NE(std::string::npos, console.find(expected)) << console;
		EXPECT_NE(std::string::npos, console.find("No such file or directory")) << console;
		EXPECT_FALSE(server.UnloadPluginLibrary(path));

		// A file that exists but is no shared library fails with the same prefix.
		WriteFileText(path, "not a shared library");
		testing::internal::CaptureStdout();
		EXPECT_FALSE(Load(path));
		EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find(expected));
	}

	// A LoadActions that throws: a failed load, logged with what it threw, and
	// the library forgotten, so no unload ever calls into it. A path whose
	// earlier load had finished keeps that load's entry.
	TEST_F(Plugins, ThrowingLoadActionsIsAFailedLoadWithoutUnload)
	{
		TempFolder folder;
		const std::string thrower = folder.File("thrower.so");
		const std::string twice = folder.File("twice.so");
		ASSERT_TRUE(CopyFileTo(TEST_PLUGIN, thrower));
		ASSERT_TRUE(CopyFileTo(TEST_PLUGIN, twice));
		server.SetLogLevel(LL_ERROR);
		// Following the "#n" markers, the first and third loads of the test plug-in throw; the
		// second succeeds.
		server.SetParameter("tp_throw_load", "1,3");
		testing::internal::CaptureStdout();
		EXPECT_FALSE(server.LoadPluginLibrary(thrower));  // "#1"
		const std::string console = testing::internal::GetCapturedStdout();
		EXPECT_NE(std::string::npos, console.find("ERROR: LoadActions of \"" + thrower +
			"\" threw: test plug-in load failure. The library counts as not loaded (no UnloadActions for it).\n"))
			<< console;
		EXPECT_FALSE(server.UnloadPluginLibrary(thrower));

		ASSERT_TRUE(server.LoadPluginLibrary(twice));   // "#2"
		// Loaded through the server directly and under another name, so the destructor's count is
		// raised here.
		++loads_;
		EXPECT_FALSE(server.LoadPluginLibrary(twice));  // "#3" throws
		EXPECT_TRUE(server.UnloadPluginLibrary(twice));
		server.UnloadAllPlugins();
		// Only load #2 ever ran UnloadActions, at the explicit unload; the throwing load #3 left
		// that entry in place, and UnloadAllPlugins found nothing more.
		EXPECT_EQ(1, CountInRing(": UnloadActions"));
	}

	TEST_F(Plugins, UnloadAllCallsEveryLibraryInPathOrder)
	{
		TempFolder folder;
		const std::string b = folder.File("b-plugin.so");
		const std::string a = folder.File("a-plugin.so");
		ASSERT_TRUE(CopyFileTo(TEST_PLUGIN, b));
		ASSERT_TRUE(CopyFileTo(TEST_PLUGIN, a));
		// Loaded b first: the expected "#2" then "#1" shows the unloads follow path order, not
		// load order.
		ASSERT_TRUE(server.LoadPluginLibrary(b));  // "#1"
		ASSERT_TRUE(server.LoadPluginLibrary(a));  // "#2"
		loads_ += 2;
		server.UnloadAllPlugins();
		std::vector<std::string> unloads;
		for (const std::string& m : RingMessages())
			if (m.find("UnloadActions") != std::string::npos)
				unloads.push_back(m);
		EXPECT_EQ((std::vector<std::string>{"test_plugin #2: UnloadActions", "test_plugin #1: UnloadActions"}), unloads);
		EXPECT_FALSE(server.UnloadPluginLibrary(a));
		EXPECT_FALSE(server.UnloadPluginLibrary(b));
	}

	TEST_F(Plugins, ExamplePluginAnswersHello)
	{
		ASSERT_TRUE(Load(HELLO_PLUGIN));
		WStrMap get = {{u"name", u"Ada"}};
		WStrMap post;
		StrMap params;
		// The "hello" action comes from the example library and reads the name from the GET map.
		const std::string answer = server.ExecuteToString(u"hello", u"", get, post, params);
		EXPECT_NE(std::string::npos, answer.find("Hello, Ada!\n")) << answer;
		EXPECT_TRUE(server.UnloadPluginLibrary(HELLO_PLUGIN));
	}
}
