// Quenlix: the one server object of Server. Made once by RunServer and never
// destroyed (tests may make their own). Every IServer slot may be called from
// any thread; each concern keeps its state behind its own lock (the log lock is
// always the innermost).
//
// It is the composition root of the host: it builds its components and hands
// each the narrow pieces it uses (the logger as its LogSink, the thread
// numbers, the thread starter, the random source, the database registry, the
// action output as the front's ActionRunner); the plug-in table holds this object only to hand it
// to the plug-ins' LoadActions. The one other way in is TheServer() below, for
// the handlers that nothing can hand a server to; SetTheServer also hands the
// crash guard its pieces. The slots forward to the components, one file per
// group of slots:
//   quenlix.cpp            core: parameters, thread numbers, request counter,
//                          directories, start signal, stop, fail bits, time,
//                          threads (state in ServerCore, server_core.h)
//   quenlix_logging.cpp    logging (slots 0-5)
//   quenlix_plugins.cpp    plug-in libraries and kinds (21, 22, 41, 57-60), UnloadAllPlugins
//   quenlix_actions.cpp    actions, output, uploaded files (6, 7, 11-18, 23, 70-73)
//   quenlix_components.cpp the start-up's components and the FastCGI port
//   quenlix_files.cpp      files and temporary files (63-69)
//   quenlix_services.cpp   pipes, pool, settings readers, throttlers (29-31, 34, 35)
//   quenlix_text.cpp       locks, conversions, MD5, random numbers (26, 27, 43-52, 81-86)
//   quenlix_databases.cpp  database registry (32, 33, 36-39, 76-78), ReleaseThreadQueries,
//                          RollBackThreadTransactions
//   quenlix_web.cpp        sessions, stream services, TCP pipes (40, 53-56)
//   quenlix_templates.cpp  templates (25)
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "server/interface/IServer.h"

class ActionOutput;
class CFCGIListener;
class CSessionMgr;
class DatabaseRegistry;
class Logger;
class PluginTable;
class RandomSource;
class RetryPolicy;
class ServerCore;
class SettingsFileCache;
class TempFileNames;
class ThreadNumbers;
class ThreadStarter;

class Quenlix : public IServer
{
public:
	// Its components keep their time on the system clock.
	Quenlix();
	// Its components keep their time on clock, which must outlive it (tests).
	explicit Quenlix(platform::Clock& clock);
	~Quenlix();
	Quenlix(const Quenlix&) = delete;
	Quenlix& operator=(const Quenlix&) = delete;

	// Logging.
	void SetLogLevel(int level) override;                                              // 0
	void SetLogFile(const std::string& path, const std::string& owner = "") override;  // 1
	void SetLogRingSize(size_t entries) override;                                      // 2
	std::vector<LogRingEntry> GetLogRingEntries(size_t after_id) override;              // 3
	void Log(const std::u16string& message, int level = LL_INFO) override;             // 4
	void Log(const std::string& message, int level = LL_INFO) override;                // 5

	// Output of the calling thread's action.
	bool Write(THREAD_ID tid, const std::string& data, bool cached = true) override;          // 6
	bool Write(THREAD_ID tid, const char* data, size_t length, bool cached = true) override;  // 7

	// Server parameters.
	std::string GetParameter(const std::string& key, const std::string& def) override;  // 8
	std::string GetParameter(const std::string& key) override;                          // 9
	void SetParameter(const std::string& key, const std::string& value) override;       // 10

	void SetContentType(THREAD_ID tid, const std::string& type) override;  // 11
	void AddHeader(THREAD_ID tid, const std::string& header) override;     // 12

	// Actions.
	std::string ExecuteToString(const std::u16string& action, const std::u16string& group,
		WStrMap& GET, WStrMap& POST, StrMap& PARAMS) override;                                              // 13
	THREAD_ID Execute(const std::u16string& action, const std::u16string& group,
		WStrMap& GET, WStrMap& POST, StrMap& PARAMS, IOutputStream* out) override;                          // 14
	void RegisterAction(IActionHandler* action) override;                   // 15
	bool UnregisterAction(IActionHandler* action) override;                 // 16
	void SetActionGroup(const std::u16string& group) override;              // 17
	void ResetActionGroup() override;                                       // 18

	int64_t NowSeconds() override;    // 19
	int64_t TickCountMs() override;   // 20

	// Plug-in libraries.
	bool LoadPluginLibrary(const std::string& path) override;    // 21
	bool UnloadPluginLibrary(const std::string& path) override;  // 22

	void ReleaseObject(IObject* obj) override;         // 23
	void SleepMs(unsigned int milliseconds) override;  // 24

	ITemplate* NewTemplate(const std::string& file) override;  // 25
	IMutex* NewMutex() override;                               // 26
	ICondition* NewCondition() override;                       // 27
	void StartThread(IThread* thread) override;                // 28
	IPipe* NewMemoryPipe() override;                           // 29
	IThreadPool* GetThreadPool() override;                     // 30

	// Settings readers.
	ISettingsReader* NewFileSettingsReader(const std::string& file) override;             // 31
	ISettingsReader* NewDatabaseSettingsReader(IDatabase* db, const std::string& table,
		const std::string& sql = "") override;                                                       // 32
	ISettingsReader* NewDatabaseSettingsReader(THREAD_ID tid, DATABASE_ID pIdentifier,
		const std::string& table, const std::string& sql = "") override;                             // 33
	ISettingsReader* NewMemorySettingsReader(const std::string& text) override;           // 34

	IPipeThrottler* NewPipeThrottler(size_t bytes_per_second) override;  // 35

	// Databases.
	bool OpenDatabase(const std::string& file, DATABASE_ID pIdentifier,
		const std::string& engine = "sqlite") override;                        // 36
	IDatabase* GetDatabase(THREAD_ID tid, DATABASE_ID pIdentifier) override;  // 37
	void CloseAllDatabases() override;                                  // 38
	void CloseThreadDatabases(THREAD_ID tid) override;                  // 39

	ISessionMgr* GetSessionManager() override;                              // 40
	IPluginInstance* GetPluginInstance(THREAD_ID tid, PLUGIN_ID id) override;  // 41
	THREAD_ID GetThreadID() override;                                       // 42

	// Conversions; errors are swallowed (what was converted is returned).
	std::string WideToUtf8(const std::u16string& input) override;         // 43
	std::u16string Utf8ToWide(const std::string& input) override;         // 44
	std::string WideToUtf16Bytes(const std::u16string& input) override;   // 45
	std::string WideToUtf32Bytes(const std::u16string& input) override;   // 46
	std::u16string Utf16BytesToWide(const std::string& input) override;   // 47
	std::u16string Utf32BytesToWide(const std::string& input) override;   // 48

	// MD5.
	std::string Md5Hex(const std::string& input) override;        // 49
	std::string Md5Hex(const std::u16string& input) override;     // 50
	std::string Md5Binary(const std::string& input) override;     // 51
	std::string Md5Binary(const std::u16string& input) override;  // 52

	// TCP.
	void StartStreamService(IStreamService* service, const std::string& name,
		unsigned short port, int clients_per_worker = -1, int bind_mode = 1) override;                  // 53
	IPipe* ConnectTcp(const std::string& host, unsigned short port, unsigned int timeout_ms) override;  // 54
	IPipe* WrapSocket(SOCKET_HANDLE socket) override;   // 55
	void CloseStreamSocket(IPipe* pipe) override;       // 56

	// Plug-in kinds.
	bool RegisterPerThreadPlugin(IPluginFactory* factory, const std::string& name) override;  // 57
	bool RegisterSharedPlugin(IPluginFactory* factory, const std::string& name) override;     // 58
	PLUGIN_ID InstantiatePlugin(const std::string& name, StrMap& params) override;            // 59
	bool ReloadPlugin(PLUGIN_ID id) override;                                                 // 60

	unsigned int GetAndResetRequestCount() override;  // 61
	void IncrementRequestCount() override;            // 62

	// Files.
	IFile* OpenFile(const std::u16string& path, int mode) override;  // 63
	IFile* OpenFile(const std::string& path, int mode) override;     // 64
	IFile* WrapFileHandle(FILE_HANDLE handle) override;              // 65
	IFile* OpenTempFile() override;                                  // 66
	IFile* OpenScratchFile() override;                               // 67
	bool RemoveFile(const std::u16string& path) override;            // 68
	bool RemoveFile(const std::string& path) override;               // 69

	// Uploaded files.
	POSTFILE_KEY NewPostFileKey() override;                                                          // 70
	void StorePostFile(POSTFILE_KEY key, const std::string& name, const PostFileEntry& entry) override;  // 71
	PostFileEntry FindPostFile(POSTFILE_KEY key, const std::string& name) override;                  // 72
	void ReleasePostFiles(POSTFILE_KEY key) override;                                                // 73

	std::u16string GetWorkingDir() override;                 // 74
	void SetTempDir(const std::u16string& dir) override;     // 75

	void RegisterDatabaseEngine(const std::string& engine, IDatabaseFactory* factory) override;  // 76
	bool HasDatabaseEngine(const std::string& engine) override;                                  // 77
	bool AddAttachedDatabase(const std::string& file, const std::string& alias,
		DATABASE_ID pIdentifier) override;                                                               // 78

	void WaitUntilStarted() override;  // 79
	void RequestStop() override;       // 80

	// Random numbers: a Mersenne Twister and the system's secure source.
	unsigned int Random32() override;                             // 81
	std::vector<unsigned int> RandomVector(size_t n) override;    // 82
	void RandomBytes(char* dest, size_t length) override;         // 83
	unsigned int SecureRandom32() override;                       // 84
	std::vector<unsigned int> SecureRandomVector(size_t n) override;  // 85
	void SecureRandomBytes(char* dest, size_t length) override;   // 86

	void RaiseFailBits(size_t bits) override;  // 87
	void ClearFailBits(size_t bits) override;  // 88
	size_t GetFailBits() override;             // 89

	// Host-side operations (not part of the plug-in contract).

	// Replaces every server parameter (RunServer only).
	void SetParameterMap(const StrMap& params);
	// Marks the start-up finished and wakes IServer::WaitUntilStarted.
	void SignalStarted();
	// Working directory as RunServer decided it.
	void SetWorkingDir(const std::u16string& dir);
	std::u16string GetTempDir();
	// Releases the prepared queries the thread's connections own (after each
	// action and each pool task).
	void ReleaseThreadQueries(THREAD_ID tid);
	// ReleaseThreadQueries of this object as a function, for the components
	// that run actions and tasks (action output, thread pool).
	std::function<void(THREAD_ID)> ThreadQueryReleaser();
	// Rolls back the transactions still open on the thread's connections
	// after its action or pool task (work, as the log line names it) threw.
	void RollBackThreadTransactions(THREAD_ID tid, const std::string& work);
	// RollBackThreadTransactions as a function, for the same components.
	std::function<void(THREAD_ID, const std::string&)> ThreadTransactionRoller();
	// Calls every plug-in library's UnloadActions in path order and empties the
	// library table (service stop). Start-up thread or stop handler only.
	void UnloadAllPlugins();

	// The start-up's components, which the start-up asks for here. Each is
	// made once and kept for the process (their threads use them until it
	// ends), so a server object that made them is never destroyed.
	//
	// Builds, in this order, the session manager, the thread pool, the
	// database retry policy (its lock and the list of running writes) and the
	// "sqlite" engine (the settings-file cache and the temporary-file names
	// come with the object).
	// Once, before the options are read (RunServer).
	void BuildComponents();
	// Starts the session manager's sweep thread (after the plug-ins loaded).
	// Nothing before BuildComponents.
	void StartSessionSweep();
	// Opens the FastCGI port with that many workers; false when opening
	// failed (logged). Once, from the start-up's thread.
	bool OpenListener(int workers, uint16_t port);
	// The FastCGI port; null before OpenListener. Any thread.
	CFCGIListener* listener() { return listener_.load(); }
	// Its worker count, as OpenListener was given it.
	int listenerWorkers() const { return listenerWorkers_.load(); }

	// What starts the host's threads: IServer::StartThread and the
	// components BuildComponents and OpenListener make. A test may put its
	// own in place before it builds components; it must outlive them.
	ThreadStarter& threads() { return *threadStarter_; }
	void SetThreadStarter(ThreadStarter& starter) { threadStarter_ = &starter; }

	// Installed by BuildComponents, or by a test; never released.
	void SetThreadPool(IThreadPool* pool) { threadPool_ = pool; }
	void SetSessionManager(ISessionMgr* mgr) { sessionMgr_ = mgr; }

	// Components, one per concern; each guards its own state.
	Logger& logger() { return *logger_; }
	PluginTable& plugins() { return *plugins_; }
	ActionOutput& actions() { return *actions_; }
	DatabaseRegistry& databases() { return *databases_; }
	RandomSource& random() { return *random_; }
	TempFileNames& tempFiles() { return *tempFiles_; }
	ServerCore& core() { return *core_; }
	ThreadNumbers& threadNumbers() { return *threadNumbers_; }
	// The time every component keeps its deadlines and takes its pauses in:
	// the system clock, handed to each component this object makes.
	platform::Clock& clock() { return clock_; }

private:
	platform::Clock& clock_;
	std::unique_ptr<Logger> logger_;
	std::unique_ptr<ServerCore> core_;
	std::unique_ptr<ThreadNumbers> threadNumbers_;
	std::unique_ptr<PluginTable> plugins_;
	std::unique_ptr<ActionOutput> actions_;
	std::unique_ptr<DatabaseRegistry> databases_;
	std::unique_ptr<RandomSource> random_;
	// The temporary-file names (tag, counter, lock files), made with the object.
	std::unique_ptr<TempFileNames> tempFiles_;
	// The settings files open in file readers, which the object outlives.
	std::unique_ptr<SettingsFileCache> settingsFiles_;
	ThreadStarter* threadStarter_;
	// StartThread's refusals since the last thread it could make: its error
	// line is written once a run of them, so a plug-in retrying in a loop
	// makes one line, not one a try.
	std::atomic<int> refusedThreadStarts_{0};

	IThreadPool* threadPool_ = nullptr;
	ISessionMgr* sessionMgr_ = nullptr;
	CSessionMgr* sessionManager_ = nullptr;  // the one BuildComponents made
	// The "sqlite" engine's retry policy, made by BuildComponents; its
	// connections use it until the process ends.
	std::unique_ptr<RetryPolicy> retryPolicy_;
	std::atomic<CFCGIListener*> listener_{nullptr};
	std::atomic<int> listenerWorkers_{0};
};

// The process-wide server object (set by RunServer, or by a test that makes
// one), for what has no server handed to it: the fatal-signal and service
// control handlers and the service entry.
Quenlix* TheServer();
void SetTheServer(Quenlix* server);
