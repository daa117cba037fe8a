// The host's server object as plug-ins see it. Plug-ins call by slot position:
// the order of the operations below is the contract and never changes.
// Every operation may be called from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "LogRingEntry.h"
#include "PostFileEntry.h"
#include "Types.h"

// These are only declared: each of these types crosses this interface as a pointer, so a plug-in
// includes only the interfaces it actually calls.
class IActionHandler;
class ICondition;
class IDatabase;
class IDatabaseFactory;
class IFile;
class IMutex;
class IObject;
class IOutputStream;
class IPipe;
class IPipeThrottler;
class IPluginFactory;
class IPluginInstance;
class ISessionMgr;
class ISettingsReader;
class IStreamService;
class ITemplate;
class IThread;
class IThreadPool;

// Factory operations hand the new object to the caller, who releases it with
// IObject::Release or IServer::ReleaseObject. Failures are null/false results,
// most with a log line (OpenFile and InstantiatePlugin log none; the guide
// says which).
class IServer
{
public:
	// Logging.
	virtual void SetLogLevel(int level) = 0;                                              // 0
	virtual void SetLogFile(const std::string& path, const std::string& owner = "") = 0;  // 1
	virtual void SetLogRingSize(size_t entries) = 0;                                      // 2
	// The vector and the strings in its entries are returned by value, so the caller's copy stays
	// valid while the ring keeps being written; a LogRingEntry with id -1 is empty.
	virtual std::vector<LogRingEntry> GetLogRingEntries(size_t after_id) = 0;              // 3
	// level takes a LogLevel, from LL_DEBUG (-1) to LL_ERROR (2); the narrow overload takes bytes,
	// which are UTF-8 where they are text.
	virtual void Log(const std::u16string& message, int level = LL_INFO) = 0;             // 4
	virtual void Log(const std::string& message, int level = LL_INFO) = 0;                // 5

	// Output of the calling thread's action.
	virtual bool Write(THREAD_ID tid, const std::string& data, bool cached = true) = 0;          // 6
	// tid is the number GetThreadID gives the calling thread; the numbers start at 1 in order of
	// first use and are never reused.
	virtual bool Write(THREAD_ID tid, const char* data, size_t length, bool cached = true) = 0;  // 7

	// Server parameters.
	virtual std::string GetParameter(const std::string& key, const std::string& def) = 0;  // 8
	virtual std::string GetParameter(const std::string& key) = 0;                          // 9
	virtual void SetParameter(const std::string& key, const std::string& value) = 0;       // 10

	virtual void SetContentType(THREAD_ID tid, const std::string& type) = 0;  // 11
	virtual void AddHeader(THREAD_ID tid, const std::string& header) = 0;     // 12

	// Actions.
	virtual std::string ExecuteToString(const std::u16string& action, const std::u16string& group,
		WStrMap& GET, WStrMap& POST, StrMap& PARAMS) = 0;                                              // 13
	// GET and POST hold UTF-16 text and PARAMS holds bytes; all three are non-const references, so
	// temporaries can't be passed and the callee may change the caller's maps.
	virtual THREAD_ID Execute(const std::u16string& action, const std::u16string& group,
		WStrMap& GET, WStrMap& POST, StrMap& PARAMS, IOutputStream* out) = 0;                          // 14
	virtual void RegisterAction(IActionHandler* action) = 0;                   // 15
	virtual bool UnregisterAction(IActionHandler* action) = 0;                 // 16
	virtual void SetActionGroup(const std::u16string& group) = 0;              // 17
	virtual void ResetActionGroup() = 0;                                       // 18

	// NowSeconds is the clock behind LogRingEntry::time (seconds since 1970); TickCountMs stamps
	// SessionRecord::lastUse, so session ages are in its milliseconds.
	virtual int64_t NowSeconds() = 0;    // 19
	virtual int64_t TickCountMs() = 0;   // 20

	// Plug-in libraries.
	virtual bool LoadPluginLibrary(const std::string& path) = 0;    // 21
	virtual bool UnloadPluginLibrary(const std::string& path) = 0;  // 22

	// It takes IObject*, so only interfaces derived from IObject can be passed; ISessionMgr,
	// IThreadPool, IThread and IQuery have no such base and never come here.
	virtual void ReleaseObject(IObject* obj) = 0;         // 23
	virtual void SleepMs(unsigned int milliseconds) = 0;  // 24

	virtual ITemplate* NewTemplate(const std::string& file) = 0;  // 25
	virtual IMutex* NewMutex() = 0;                               // 26
	virtual ICondition* NewCondition() = 0;                       // 27
	// Runs thread->Run() on a new detached thread; the thread object is never
	// owned. When the system allows no more threads it throws nothing: Run is
	// never called, the log says so (level 2) and the object is the caller's.
	virtual void StartThread(IThread* thread) = 0;                // 28
	// Any number of threads may share the new pipe, and each message reaches exactly one reader in
	// the order written; it is released like the other factory results.
	virtual IPipe* NewMemoryPipe() = 0;                           // 29
	// The pool lives as long as the process and is never released; the tasks submitted to it stay
	// the caller's and must outlive their run.
	virtual IThreadPool* GetThreadPool() = 0;                     // 30

	// Settings readers.
	virtual ISettingsReader* NewFileSettingsReader(const std::string& file) = 0;             // 31
	virtual ISettingsReader* NewDatabaseSettingsReader(IDatabase* db, const std::string& table,
		const std::string& sql = "") = 0;                                                       // 32
	// The database is named by the same pair GetDatabase takes, the thread and the DATABASE_ID.
	// GetKeys of a database reader returns an empty list.
	virtual ISettingsReader* NewDatabaseSettingsReader(THREAD_ID tid, DATABASE_ID pIdentifier,
		const std::string& table, const std::string& sql = "") = 0;                             // 33
	virtual ISettingsReader* NewMemorySettingsReader(const std::string& text) = 0;           // 34

	// Release the throttler only after every pipe that was given it, because pipes keep only the
	// pointer; calls from many threads serialize on its lock, including its sleep.
	virtual IPipeThrottler* NewPipeThrottler(size_t bytes_per_second) = 0;  // 35

	// Databases.
	virtual bool OpenDatabase(const std::string& file, DATABASE_ID pIdentifier,
		const std::string& engine = "sqlite") = 0;                        // 36
	// The result is per thread: it is found by tid together with the DATABASE_ID chosen in
	// OpenDatabase, and its prepared queries may be used only by that thread.
	virtual IDatabase* GetDatabase(THREAD_ID tid, DATABASE_ID pIdentifier) = 0;  // 37
	virtual void CloseAllDatabases() = 0;                                  // 38
	virtual void CloseThreadDatabases(THREAD_ID tid) = 0;                  // 39

	// There is one manager for the whole host, and it has no IObject base: never pass it to
	// ReleaseObject.
	virtual ISessionMgr* GetSessionManager() = 0;                              // 40
	// id comes from InstantiatePlugin; a result of -1 there (the kind is not registered) has no
	// instances. OnAcquire runs, under the plug-in lock, each time an instance is handed out.
	virtual IPluginInstance* GetPluginInstance(THREAD_ID tid, PLUGIN_ID id) = 0;  // 41
	virtual THREAD_ID GetThreadID() = 0;                                       // 42

	// Conversions; errors are swallowed (what was converted is returned).
	virtual std::string WideToUtf8(const std::u16string& input) = 0;         // 43
	virtual std::u16string Utf8ToWide(const std::string& input) = 0;         // 44
	virtual std::string WideToUtf16Bytes(const std::u16string& input) = 0;   // 45
	virtual std::string WideToUtf32Bytes(const std::u16string& input) = 0;   // 46
	virtual std::u16string Utf16BytesToWide(const std::string& input) = 0;   // 47
	virtual std::u16string Utf32BytesToWide(const std::string& input) = 0;   // 48

	// MD5.
	virtual std::string Md5Hex(const std::string& input) = 0;        // 49
	virtual std::string Md5Hex(const std::u16string& input) = 0;     // 50
	virtual std::string Md5Binary(const std::string& input) = 0;     // 51
	virtual std::string Md5Binary(const std::u16string& input) = 0;  // 52

	// TCP.
	virtual void StartStreamService(IStreamService* service, const std::string& name,
		unsigned short port, int clients_per_worker = -1, int bind_mode = 1) = 0;                  // 53
	virtual IPipe* ConnectTcp(const std::string& host, unsigned short port, unsigned int timeout_ms) = 0;  // 54
	virtual IPipe* WrapSocket(SOCKET_HANDLE socket) = 0;   // 55
	virtual void CloseStreamSocket(IPipe* pipe) = 0;       // 56

	// Plug-in kinds.
	virtual bool RegisterPerThreadPlugin(IPluginFactory* factory, const std::string& name) = 0;  // 57
	virtual bool RegisterSharedPlugin(IPluginFactory* factory, const std::string& name) = 0;     // 58
	// params is passed on to the factory's CreateInstance; that call also runs with the plug-in
	// lock held.
	virtual PLUGIN_ID InstantiatePlugin(const std::string& name, StrMap& params) = 0;            // 59
	virtual bool ReloadPlugin(PLUGIN_ID id) = 0;                                                 // 60

	virtual unsigned int GetAndResetRequestCount() = 0;  // 61
	virtual void IncrementRequestCount() = 0;            // 62

	// Files.
	virtual IFile* OpenFile(const std::u16string& path, int mode) = 0;  // 63
	virtual IFile* OpenFile(const std::string& path, int mode) = 0;     // 64
	// Never pass INVALID_FILE_HANDLE (-1).
	virtual IFile* WrapFileHandle(FILE_HANDLE handle) = 0;              // 65
	virtual IFile* OpenTempFile() = 0;                                  // 66
	virtual IFile* OpenScratchFile() = 0;                               // 67
	virtual bool RemoveFile(const std::u16string& path) = 0;            // 68
	virtual bool RemoveFile(const std::string& path) = 0;               // 69

	// Uploaded files.
	virtual POSTFILE_KEY NewPostFileKey() = 0;                                                          // 70
	virtual void StorePostFile(POSTFILE_KEY key, const std::string& name, const PostFileEntry& entry) = 0;  // 71
	virtual PostFileEntry FindPostFile(POSTFILE_KEY key, const std::string& name) = 0;                  // 72
	virtual void ReleasePostFiles(POSTFILE_KEY key) = 0;                                                // 73

	virtual std::u16string GetWorkingDir() = 0;                 // 74
	virtual void SetTempDir(const std::u16string& dir) = 0;     // 75

	virtual void RegisterDatabaseEngine(const std::string& engine, IDatabaseFactory* factory) = 0;  // 76
	virtual bool HasDatabaseEngine(const std::string& engine) = 0;                                  // 77
	virtual bool AddAttachedDatabase(const std::string& file, const std::string& alias,
		DATABASE_ID pIdentifier) = 0;                                                               // 78

	// Blocks until every plug-in is loaded; returns at once afterwards. The
	// FastCGI port is opened after this signal. Never from LoadActions itself.
	virtual void WaitUntilStarted() = 0;  // 79
	// WaitUntilStarted never returns if it is called from LoadActions, because the signal comes
	// only after every plug-in has loaded.
	virtual void RequestStop() = 0;       // 80

	// Random numbers: a Mersenne Twister and the system's secure source.
	virtual unsigned int Random32() = 0;                             // 81
	virtual std::vector<unsigned int> RandomVector(size_t n) = 0;    // 82
	virtual void RandomBytes(char* dest, size_t length) = 0;         // 83
	virtual unsigned int SecureRandom32() = 0;                       // 84
	virtual std::vector<unsigned int> SecureRandomVector(size_t n) = 0;  // 85
	virtual void SecureRandomBytes(char* dest, size_t length) = 0;   // 86

	// bits is a mask built from FailBit values; for example, FailBit_DatabaseCorrupted |
	// FailBit_DatabaseIOError is 3.
	virtual void RaiseFailBits(size_t bits) = 0;  // 87
	virtual void ClearFailBits(size_t bits) = 0;  // 88
	virtual size_t GetFailBits() = 0;             // 89
};
