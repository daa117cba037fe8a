// The test plug-in: built from server/interface/ alone and loaded with dlopen
// like any plug-in. Its behaviour is chosen by server parameters:
//   tp_echo=k1,k2      logs "param k=<value>" for each key (or "(missing)")
//   tp_selfcheck       calls slots through IServer* and stores each outcome
//                      as the parameter "tp_check_<what>" ("ok" or a reason)
//   tp_load_delay_ms=n sleeps in LoadActions
//   tp_throw_load=n,m  the copies loaded as #n and #m (below) throw from
//                      LoadActions; tp_crash_load=n,m: they dereference null
//   tp_crash_thread=null|throw   its thread crashes after the start-up
//   tp_stop            its thread calls IServer::RequestStop after the start-up
//   tp_sleep_ms=n      the action "tp_sleep" (default group) logs "sleep begins",
//                      sleeps n ms (default 1500), answers "slept n"
//   the action "tp_throw" throws what GET "kind" names; "tp_throw_inside"
//   runs it through ExecuteToString, or (GET via=pool) a throwing pool task
//   tp_stream_port=n   starts the stream service "tp_echo" on 127.0.0.1:n
//                      (tp_stream_clients=k clients per worker, default 0):
//                      it echoes what it reads; "flood <bytes> <ms>" makes it
//                      write that many bytes with that time-out and log
//                      "tp_echo: flood written" or "tp_echo: flood failed"; a
//                      connection ends when its pipe reports an error
//   tp_db_file=path    registers path as database 1 with the table rows(tag),
//                      and the action "tp_db" does what GET "op" names with the
//                      row GET "tag": throw (begin a transaction, write, throw),
//                      write (on its own) or commit (begin, write, end); with
//                      via=pool as a pool task; with gather=k once k requests of
//                      its round (GET "round") have come (10 s at most). It
//                      answers "thread <tid> <op> <tag>: ok" (or "failed", or
//                      "gather timed out"); a throw first logs "tp_db: thread
//                      <tid> throws"
// Every copy of the library loaded names itself "#n" by load order (counted in
// the parameter "tp_load_count"), so tests tell the copies apart in the log.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "ICondition.h"
#include "IActionHandler.h"
#include "IDatabase.h"
#include "IMutex.h"
#include "IPipe.h"
#include "IPluginFactory.h"
#include "IQuery.h"
#include "IServer.h"
#include "IStreamService.h"
#include "IStreamServiceClient.h"
#include "IThread.h"
#include "IThreadPool.h"
#include "ScopedLockGuard.h"
#include "test_plugin_probe.h"

namespace
{
	// A library loaded twice runs LoadActions twice: the latest load names it.
	std::atomic<IServer*> g_server{nullptr};
	std::atomic<int> g_label{0};
	std::atomic<int> g_serials{0};

	void Say(const std::string& text, int label = g_label.load())
	{
		g_server.load()->Log("test_plugin #" + std::to_string(label) + ": " + text, LL_INFO);
	}

	std::vector<std::string> SplitCommas(const std::string& text)
	{
		std::vector<std::string> parts;
		std::string current;
		for (char c : text)
		{
			if (c == ',')
			{
				parts.push_back(current);
				current.clear();
			}
			else
			{
				current += c;
			}
		}
		if (!current.empty())
			parts.push_back(current);
		return parts;
	}

	// Whether a list of copy numbers ("1,3") holds this copy's.
	bool NamesThisCopy(const std::string& list, int label)
	{
		for (const std::string& part : SplitCommas(list))
			if (std::atoi(part.c_str()) == label)
				return true;
		return false;
	}

	void CrashWithNull()
	{
		// Both volatile: an optimising compiler drops a plain store through null.
		volatile int* volatile target = nullptr;
		*target = 42;
	}

	class Instance : public TestPluginInstance
	{
	public:
		explicit Instance(const StrMap& params) : params_(params), serial_(++g_serials) {}
		WENDRO_IOBJECT_RELEASE

		bool Reload() override
		{
			++reloads_;
			return Parameter("fail_reload") != "1";
		}
		bool OnAcquire() override
		{
			++acquires_;
			return true;
		}
		int AcquireCount() override { return acquires_; }
		int ReloadCount() override { return reloads_; }
		int Serial() override { return serial_; }
		std::string Parameter(const std::string& key) override
		{
			StrMap::const_iterator it = params_.find(key);
			return it != params_.end() ? it->second : std::string();
		}

	private:
		StrMap params_;
		int serial_;
		int acquires_ = 0;
		int reloads_ = 0;
	};

	class Factory : public IPluginFactory
	{
	public:
		WENDRO_IOBJECT_RELEASE
		IPluginInstance* CreateInstance(StrMap& params) override
		{
			if (params.count("refuse") != 0)
				return nullptr;
			return new Instance(params);
		}
	};

	class EchoAction : public IActionHandler
	{
	public:
		explicit EchoAction(const std::u16string& name) : name_(name) {}
		WENDRO_IOBJECT_RELEASE
		void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override
		{
			g_server.load()->Write(tid, "echo " + g_server.load()->WideToUtf8(name_));
		}
		std::u16string Name() override { return name_; }

	private:
		std::u16string name_;
	};

	class SleepAction : public IActionHandler
	{
	public:
		WENDRO_IOBJECT_RELEASE
		void Handle(WStrMap&, WStrMap&, THREAD_ID tid, StrMap&) override
		{
			IServer* server = g_server.load();
			const int ms = std::atoi(server->GetParameter("tp_sleep_ms", "1500").c_str());
			Say("sleep begins");
			server->SleepMs(static_cast<unsigned int>(ms > 0 ? ms : 0));
			server->Write(tid, "slept " + std::to_string(ms));
		}
		std::u16string Name() override { return u"tp_sleep"; }
	};

	// Throws what GET "kind" names: int, string, runtime_error, bad_alloc, or
	// (after_output) a runtime_error once part of its answer went out.
	void ThrowKind(const std::u16string& kind, THREAD_ID tid)
	{
		if (kind == u"int")
			throw 42;
		if (kind == u"string")
			throw std::string("a thrown string");
		if (kind == u"bad_alloc")
			throw std::bad_alloc();
		if (kind == u"after_output")
			g_server.load()->Write(tid, std::string("partial answer"), false);
		throw std::runtime_error("test plug-in action failure");
	}

	class ThrowAction : public IActionHandler
	{
	public:
		WENDRO_IOBJECT_RELEASE
		void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override { ThrowKind(GET[u"kind"], tid); }
		std::u16string Name() override { return u"tp_throw"; }
	};

	class ThrowingTask final : public IThread
	{
	public:
		void Run() override { throw 7; }
	};

	// tp_throw run through ExecuteToString, and a thread-pool task that
	// throws: each answers what came back ("inner: ...", "pool task done").
	class ThrowInsideAction : public IActionHandler
	{
	public:
		WENDRO_IOBJECT_RELEASE
		void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
		{
			IServer* server = g_server.load();
			if (GET[u"via"] == u"pool")
			{
				ThrowingTask task;
				server->GetThreadPool()->RunAndWait(&task);
				server->Write(tid, "pool task done");
				return;
			}
			WStrMap innerGet{{u"kind", GET[u"kind"]}};
			WStrMap innerPost;
			StrMap innerParams;
			const std::string inner = server->ExecuteToString(u"tp_throw", u"", innerGet, innerPost, innerParams);
			server->Write(tid, "inner: " + inner);
		}
		std::u16string Name() override { return u"tp_throw_inside"; }
	};

	const DATABASE_ID kDatabase = 1;

	// Requests of one round wait here until all of them have come.
	class Gathering
	{
	public:
		void Make(IServer* server)
		{
			mutex_ = server->NewMutex();
			arrived_ = server->NewCondition();
		}
		// False when fewer than count came within 10 s.
		bool Gather(const std::u16string& round, int count)
		{
			IServer* server = g_server.load();
			ScopedLockGuard hold(mutex_->LockScoped());
			++count_[round];
			arrived_->NotifyAll();
			const int64_t until = server->TickCountMs() + 10000;
			while (count_[round] < count)
			{
				const int64_t left = until - server->TickCountMs();
				if (left <= 0)
					return false;
				arrived_->Wait(&hold, static_cast<int>(left));
			}
			return true;
		}

	private:
		IMutex* mutex_ = nullptr;
		ICondition* arrived_ = nullptr;
		std::map<std::u16string, int> count_;
	};
	Gathering g_gathering;

	// One piece of tp_db's work on the calling thread's connection.
	class DatabaseWork final : public IThread
	{
	public:
		DatabaseWork(const std::string& op, const std::string& tag) : op_(op), tag_(tag) {}
		void Run() override
		{
			IServer* server = g_server.load();
			const THREAD_ID tid = server->GetThreadID();
			IDatabase* db = server->GetDatabase(tid, kDatabase);
			bool ok = db != nullptr;
			if (ok && op_ != "write")
				ok = db->BeginTransaction();
			IQuery* insert = ok ? db->Prepare("INSERT INTO rows(tag) VALUES(?)") : nullptr;
			if (insert != nullptr)
				insert->Bind(tag_);
			ok = insert != nullptr && insert->Write();
			if (op_ == "throw")
			{
				Say("tp_db: thread " + std::to_string(tid) + " throws");
				throw std::runtime_error("test plug-in database failure");
			}
			if (ok && op_ == "commit")
				ok = db->EndTransaction();
			answer = "thread " + std::to_string(tid) + " " + op_ + " " + tag_ + (ok ? ": ok" : ": failed");
		}
		std::string answer;

	private:
		std::string op_;
		std::string tag_;
	};

	class DatabaseAction final : public IActionHandler
	{
	public:
		WENDRO_IOBJECT_RELEASE
		void Handle(WStrMap& GET, WStrMap&, THREAD_ID tid, StrMap&) override
		{
			IServer* server = g_server.load();
			const int gather = std::atoi(server->WideToUtf8(GET[u"gather"]).c_str());
			if (gather > 0 && !g_gathering.Gather(GET[u"round"], gather))
			{
				server->Write(tid, "gather timed out");
				return;
			}
			DatabaseWork work(server->WideToUtf8(GET[u"op"]), server->WideToUtf8(GET[u"tag"]));
			if (GET[u"via"] == u"pool")
			{
				server->GetThreadPool()->RunAndWait(&work);
				server->Write(tid, work.answer.empty() ? "task threw" : work.answer);
				return;
			}
			work.Run();
			server->Write(tid, work.answer);
		}
		std::u16string Name() override { return u"tp_db"; }
	};

	class WaitingThread final : public IThread
	{
	public:
		WaitingThread(IServer* server, int label) : server_(server), label_(label) {}
		void Run() override
		{
			server_->WaitUntilStarted();
			Say("start-up finished", label_);
			const std::string crash = server_->GetParameter("tp_crash_thread");
			if (crash == "null")
				CrashWithNull();
			if (crash == "throw")
				throw std::runtime_error("test plug-in thread failure");
			if (!server_->GetParameter("tp_stop").empty())
				server_->RequestStop();
			delete this;
		}

	private:
		IServer* server_;
		int label_;
	};

	class EchoStreamClient final : public IStreamServiceClient
	{
	public:
		WENDRO_IOBJECT_RELEASE
		void Init(THREAD_ID, IPipe* pipe, const std::string&) override { pipe_ = pipe; }
		bool Run() override { return !pipe_->HasError(); }
		void OnReadable() override
		{
			std::string data;
			if (pipe_->Read(&data, 0) == 0)
				return;  // a closed peer sets the pipe's error: Run ends the connection
			unsigned long bytes = 0;
			int timeoutMs = 0;
			if (data.compare(0, 6, "flood ") == 0 && std::sscanf(data.c_str() + 6, "%lu %d", &bytes, &timeoutMs) == 2)
			{
				const bool written = pipe_->Write(std::string(bytes, 'f'), timeoutMs);
				g_server.load()->Log(std::string("tp_echo: flood ") + (written ? "written" : "failed"), LL_INFO);
				return;
			}
			pipe_->Write(data, 1000);
		}
		bool WantsRead() override { return true; }
		bool ShouldClosePipe() override { return true; }

	private:
		IPipe* pipe_ = nullptr;
	};

	class EchoStreamService final : public IStreamService
	{
	public:
		WENDRO_IOBJECT_RELEASE
		IStreamServiceClient* NewClient() override { return new EchoStreamClient; }
		void DeleteClient(IStreamServiceClient* client) override { delete client; }
	};

	Factory g_perThreadFactory;
	Factory g_sharedFactory;

	void Check(const std::string& what, bool ok, const std::string& detail = "")
	{
		g_server.load()->SetParameter("tp_check_" + what, ok ? "ok" : "failed " + detail);
	}

	void SelfCheck()
	{
		IServer& s = *g_server.load();

		s.SetParameter("tp_key", "value");                                           // 10
		Check("parameters", s.GetParameter("tp_key", "default") == "value" &&         // 8
			s.GetParameter("tp_absent", "default") == "default" && s.GetParameter("tp_absent").empty());  // 9

		THREAD_ID first = s.GetThreadID();                                           // 42
		Check("thread_id", first > 0 && s.GetThreadID() == first);

		Check("now_seconds", s.NowSeconds() > 1600000000);                           // 19
		int64_t t0 = s.TickCountMs();                                                // 20
		s.SleepMs(20);                                                               // 24
		int64_t t1 = s.TickCountMs();
		Check("tick_and_sleep", t1 - t0 >= 15, std::to_string(t1 - t0));

		s.GetAndResetRequestCount();
		s.IncrementRequestCount();                                                   // 62
		s.IncrementRequestCount();
		unsigned int counted = s.GetAndResetRequestCount();                          // 61
		Check("request_count", counted == 2 && s.GetAndResetRequestCount() == 0);

		s.RaiseFailBits(3);                                                          // 87
		s.ClearFailBits(1);                                                          // 88
		Check("fail_bits", s.GetFailBits() == 2);                                    // 89
		s.ClearFailBits(2);

		s.SetLogRingSize(4);                                                         // 2
		s.Log(std::string("selfcheck narrow"), LL_INFO);                             // 5
		s.Log(std::u16string(u"selfcheck wide"), LL_WARNING);                         // 4
		std::vector<LogRingEntry> ring = s.GetLogRingEntries(static_cast<size_t>(-1));  // 3
		bool narrow = false;
		bool wide = false;
		for (const LogRingEntry& e : ring)
		{
			narrow = narrow || (e.message == "selfcheck narrow" && e.level == LL_INFO);
			wide = wide || (e.message == "selfcheck wide" && e.level == LL_WARNING);
		}
		Check("log_ring", ring.size() == 4 && narrow && wide);
		s.SetLogRingSize(0);

		s.SetLogLevel(LL_ERROR);                                                     // 0
		s.Log(std::string("selfcheck hidden"), LL_INFO);
		s.SetLogLevel(LL_INFO);

		Check("utf8", s.Utf8ToWide("\xc3\xa4") == u"\u00e4" && s.WideToUtf8(u"\u00e4") == "\xc3\xa4");  // 43, 44
		Check("md5", s.Md5Hex(std::string()) == "d41d8cd98f00b204e9800998ecf8427e");  // 49

		IMutex* mutex = s.NewMutex();                                                // 26
		ICondition* condition = s.NewCondition();                                    // 27
		bool waited = true;
		if (mutex != nullptr && condition != nullptr)
		{
			ScopedLockGuard hold(mutex->LockScoped());
			waited = condition->Wait(&hold, 0);
		}
		Check("locks", mutex != nullptr && condition != nullptr && !waited);
		s.ReleaseObject(condition);                                                  // 23
		s.ReleaseObject(mutex);

		StrMap params;
		Check("kinds", s.RegisterPerThreadPlugin(&g_perThreadFactory, "tp_check_kind") &&  // 57
			!s.RegisterPerThreadPlugin(&g_perThreadFactory, "tp_check_kind") &&
			s.RegisterSharedPlugin(&g_sharedFactory, "tp_check_kind") &&                  // 58
			s.InstantiatePlugin("tp_no_such_kind", params) == -1);                        // 59
		Check("load_missing", !s.LoadPluginLibrary("/nonexistent/libnothing.so"));      // 21
		Check("unload_unknown", !s.UnloadPluginLibrary("/nonexistent/libnothing.so"));  // 22

		s.SetTempDir(u"/tmp/selfcheck");                                             // 75
		s.SetParameter("tp_seen_working_dir", s.WideToUtf8(s.GetWorkingDir()));     // 74
	}
}

extern "C" void LoadActions(IServer* server)
{
	g_server = server;
	int count = std::atoi(server->GetParameter("tp_load_count", "0").c_str()) + 1;
	server->SetParameter("tp_load_count", std::to_string(count));
	g_label = count;
	Say("LoadActions");
	server->Log("test_plugin #" + std::to_string(count) + ": debug probe", LL_DEBUG);
	Say("working dir " + server->WideToUtf8(server->GetWorkingDir()));

	for (const std::string& key : SplitCommas(server->GetParameter("tp_echo")))
		Say("param " + key + "=" + server->GetParameter(key, "(missing)"));

	int delay = std::atoi(server->GetParameter("tp_load_delay_ms", "0").c_str());
	if (delay > 0)
		server->SleepMs(static_cast<unsigned int>(delay));
	if (NamesThisCopy(server->GetParameter("tp_throw_load"), count))
		throw std::runtime_error("test plug-in load failure");
	if (NamesThisCopy(server->GetParameter("tp_crash_load"), count))
		CrashWithNull();

	// Static: a second load registers the same names again, which replaces them.
	static EchoAction first(u"first");
	static EchoAction second(u"second");
	server->SetActionGroup(u"tp");
	server->RegisterAction(&first);
	server->SetActionGroup(u"tp_other");
	server->RegisterAction(&second);
	server->ResetActionGroup();
	static SleepAction sleeper;
	server->RegisterAction(&sleeper);
	static ThrowAction thrower;
	server->RegisterAction(&thrower);
	static ThrowInsideAction throwInside;
	server->RegisterAction(&throwInside);

	const std::string dbFile = server->GetParameter("tp_db_file");
	if (!dbFile.empty() && server->OpenDatabase(dbFile, kDatabase, "sqlite"))
	{
		IDatabase* db = server->GetDatabase(server->GetThreadID(), kDatabase);
		if (db != nullptr)
			db->Write("CREATE TABLE IF NOT EXISTS rows(tag TEXT)");
		server->CloseThreadDatabases(server->GetThreadID());
		g_gathering.Make(server);
		static DatabaseAction database;
		server->RegisterAction(&database);
	}

	server->RegisterPerThreadPlugin(&g_perThreadFactory, "tp_per_thread");
	server->RegisterSharedPlugin(&g_sharedFactory, "tp_shared");

	if (!server->GetParameter("tp_selfcheck").empty())
		SelfCheck();

	const int streamPort = std::atoi(server->GetParameter("tp_stream_port", "0").c_str());
	if (streamPort > 0)
	{
		static EchoStreamService echo;
		server->StartStreamService(&echo, "tp_echo", static_cast<unsigned short>(streamPort),
			std::atoi(server->GetParameter("tp_stream_clients", "0").c_str()), 0);
	}

	server->StartThread(new WaitingThread(server, count));
	Say("LoadActions done");
}

extern "C" void UnloadActions()
{
	if (g_server.load() != nullptr)
		Say("UnloadActions");
}
