// The action table, the per-thread output of running actions and the uploaded
// files of multipart requests: the state behind IServer slots 6, 7, 11-18 and
// 70-73 (quenlix_actions.cpp forwards to it), and the runs of the web front
// (the ActionRunner of action_runner.h), whose caller gives the answer's end.
//
// Locks: the action table's (shared by the lookups of running requests), the
// uploaded files' (a recursive IMutex), and per THREAD_ID a record lock and a
// send lock (a recursive IMutex), made with the thread's record; a lock of the
// records' table is held only to find or add a record. The output of threads
// that run actions side by side thus takes no lock in common. None is held
// while a handler runs. A flush holds its record's send lock while it calls
// the bound stream (and may log "Sending data failed"); it takes the record
// lock inside it only to move the bytes out, never while the stream runs.
// Order: send lock, then record lock (stated where they are declared), then
// the log lock (inside every one). Every operation may be called from any
// thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <map>
#include <string>

#include "common/annotated_mutex.h"
#include "server/actions/action_runner.h"
#include "server/interface/IOutputStream.h"
#include "server/interface/PostFileEntry.h"
#include "server/interface/Types.h"
#include "server/locks/host_mutex.h"

class IActionHandler;
class LogSink;
class ThreadNumbers;

class ActionOutput final : public ActionRunner
{
public:
	// Logs to log and numbers the threads of its runs with threads, which
	// must both outlive it; releaseThreadQueries runs after each action's
	// handler, with the action's THREAD_ID, and then, when the handler threw,
	// rollBackThreadTransactions with it and "Action [<name>]".
	ActionOutput(LogSink& log, ThreadNumbers& threads, std::function<void(THREAD_ID)> releaseThreadQueries,
		std::function<void(THREAD_ID, const std::string&)> rollBackThreadTransactions);
	// Releases the locks and the uploaded files still stored (tests only: the
	// server object of Server is never destroyed).
	~ActionOutput();
	ActionOutput(const ActionOutput&) = delete;
	ActionOutput& operator=(const ActionOutput&) = delete;

	// The group that RegisterAction and UnregisterAction use. No lock: plug-ins
	// set it while they load.
	void SetActionGroup(const std::u16string& group);
	void ResetActionGroup();
	// Files the handler under its Name in the current group; an earlier handler
	// of that name stays and the new one is dropped. Handlers are never released.
	void RegisterAction(IActionHandler* handler);
	// Removes the current group's entry of the handler's Name (whatever handler
	// it holds); false when there is none.
	bool UnregisterAction(IActionHandler* handler);

	// Runs the action on the calling thread with out bound to its THREAD_ID, then
	// flushes. Returns 0 (and touches nothing) when no such action is registered.
	// A nested run on the same thread gives the outer action back the header
	// state it had (given or sent, and a header block not sent yet); the outer
	// action's other pending bytes are gone.
	// Whatever the handler throws is caught: one line "Action [<name>] threw:
	// <what() or "an exception that is not a std::exception">" (level 2), its
	// pending bytes dropped, the transactions still open on the thread's
	// connections rolled back (also one its caller began, for a nested run),
	// and, when none of its answer went out yet, the answer "Status: 500
	// Internal Server Error" with a short text instead; the run then ends as
	// any other. The binding before the call is restored on every way out. A
	// failed flush throws std::runtime_error("OutputStream error").
	THREAD_ID Execute(const std::u16string& action, const std::u16string& group,
		WStrMap& GET, WStrMap& POST, StrMap& PARAMS, IOutputStream* out);
	// Execute with the answer's end given (null: none): the final flush of an
	// outermost run hands its last piece to end (see action_runner.h).
	THREAD_ID Run(const ActionCall& call, IOutputStream* out, IAnswerEnd* end) override;
	// Handlers running now, on every thread (nested runs count each). Any thread.
	int RunningCount() const { return running_.load(); }

	// Execute into a CStringOutputStream; its text, header included ("" for an
	// unknown action).
	std::string ExecuteToString(const std::u16string& action, const std::u16string& group,
		WStrMap& GET, WStrMap& POST, StrMap& PARAMS);

	// cached: appends to the thread's pending bytes (false without a pending
	// record). Not cached: sends the pending bytes (with the default
	// "Content-type: " header in front unless one was given), then data, in
	// pieces of 8192 bytes; false when the stream threw (the pending bytes are
	// emptied all the same), true without a bound stream (nothing sent). The
	// stream is called without the record lock: a slow peer holds up
	// only writers of the same THREAD_ID.
	bool Write(THREAD_ID tid, const char* data, size_t length, bool cached);
	// Replaces the content-type header block in front of the pending bytes.
	void SetContentType(THREAD_ID tid, const std::string& type);
	// Puts one header line in front of the pending bytes.
	void AddHeader(THREAD_ID tid, const std::string& line);

	// Uploaded files. Keys count from 0. A stored entry's file belongs to the
	// table until ReleasePostFiles; FindPostFile hands out a shared copy (the
	// caller must not release its file), an empty entry when nothing is stored.
	POSTFILE_KEY NewPostFileKey();
	void StorePostFile(POSTFILE_KEY key, const std::string& name, const PostFileEntry& entry);
	PostFileEntry FindPostFile(POSTFILE_KEY key, const std::string& name);
	void ReleasePostFiles(POSTFILE_KEY key);

private:
	// What one THREAD_ID's runs have bound and not sent yet.
	struct Pending
	{
		// Held while a flush calls the bound stream, so that the pieces of
		// one THREAD_ID go out in order. Made with the record (under the
		// records' lock), kept for ever.
		HostMutex sendLock ACQUIRED_BEFORE(lock);
		wendro::Mutex lock;
		IOutputStream* stream GUARDED_BY(lock) = nullptr;  // bound while one of its runs lasts
		bool bound GUARDED_BY(lock) = false;
		bool headerGiven GUARDED_BY(lock) = false;
		bool headerSent GUARDED_BY(lock) = false;  // a flush has sent the header block
		std::string bytes GUARDED_BY(lock);
		bool failureSaid GUARDED_BY(lock) = false;  // the outermost run's failed send is logged
	};

	// The record of tid, made when missing; FindRecord: null when there is
	// none. A record lives as long as this object, so the reference needs no
	// lock; its fields are under its own. The calling thread keeps the last
	// one it asked for, so that a run's calls skip the records' table.
	Pending& RecordOf(THREAD_ID tid);
	Pending* FindRecord(THREAD_ID tid);

	// Scopes of one run: the stream bound to the thread, and the outer run's
	// header state kept across a nested one.
	struct StreamBinding;
	struct OuterHeader;
	// Calls the handler; what it throws is logged, rolls the thread's open
	// transactions back and turns its answer into the failure answer. The
	// thread's queries are released either way.
	void RunHandler(IActionHandler* handler, const std::u16string& action, WStrMap& GET, WStrMap& POST,
		StrMap& PARAMS, THREAD_ID tid);

	// After a handler threw: its answer becomes the failure answer, unless
	// part of it went out already (then only the unsent bytes are dropped).
	void AnswerFailedAction(THREAD_ID tid);
	IActionHandler* FindAction(const std::u16string& group, const std::u16string& action);
	void Send(THREAD_ID tid, IOutputStream* stream, const char* data, size_t length, bool& ok);
	// Logs "Sending data failed" the first time in the outermost run of tid:
	// an action that writes on to a peer that has gone would log every write.
	void SayFailed(THREAD_ID tid);
	// Write not cached; end: given for the final flush of an outermost run
	// whose caller lets the last piece end the answer.
	bool Flush(THREAD_ID tid, const char* data, size_t length, IAnswerEnd* end);

	LogSink& log_;
	ThreadNumbers& threads_;
	const std::function<void(THREAD_ID)> releaseThreadQueries_;
	const std::function<void(THREAD_ID, const std::string&)> rollBackThreadTransactions_;

	wendro::SharedMutex actionsLock_;
	HostMutex uploadsLock_;
	wendro::Mutex recordsLock_;
	// Tells this object's records apart from another's in the threads' caches.
	const uint64_t serial_;

	std::u16string currentGroup_;  // no lock: set while plug-ins load
	std::map<std::u16string, std::map<std::u16string, IActionHandler*>> actions_ GUARDED_BY(actionsLock_);
	// Never shrinks, so a record stays where it is.
	std::map<THREAD_ID, Pending> pending_ GUARDED_BY(recordsLock_);
	std::map<POSTFILE_KEY, std::map<std::string, PostFileEntry>> uploads_ GUARDED_BY(uploadsLock_);
	int nextUploadKey_ GUARDED_BY(uploadsLock_) = 0;
	std::atomic<int> running_{0};
};
