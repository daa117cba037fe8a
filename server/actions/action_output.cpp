#include "server/actions/action_output.h"

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/string_util.h"
#include "server/text/caught_exception.h"
#include "server/interface/IActionHandler.h"
#include "server/interface/IFile.h"
#include "server/actions/string_output_stream.h"
#include "server/logging/log_sink.h"
#include "server/threads/thread_numbers.h"

namespace
{

// Never destroyed: detached worker threads may still write output while the
// process runs its exit handlers.
const std::string& kContentType = *new std::string("Content-type: ");
const std::string& kDefaultContentType = *new std::string("text/html; charset=UTF-8");
const std::string& kHeaderEnd = *new std::string("\r\n\r\n");
const size_t kPiece = 8192;
// The most of a flushed record's buffer kept for the thread's next answer.
const size_t kKeptBufferBytes = 2 * kPiece;
// The answer of an action that threw before any of its answer went out.
const std::string& kFailedAnswer = *new std::string(
	"Status: 500 Internal Server Error\r\nContent-type: text/html; charset=UTF-8\r\n\r\n"
	"Error: The action failed.");

std::atomic<uint64_t> g_outputSerials{0};

// The record the thread asked for last, of the object with that serial.
struct CachedRecord
{
	uint64_t owner = 0;
	THREAD_ID tid = 0;
	void* record = nullptr;
};
thread_local CachedRecord t_cachedRecord;

bool StartsWithContentType(const std::string& bytes)
{
	return bytes.compare(0, kContentType.size(), kContentType) == 0;
}

// The end of a header line put in front of the pending bytes: it closes the
// header block when there is none yet.
std::string HeaderLineEnd(const std::string& pending)
{
	return pending.find(kHeaderEnd) == std::string::npos ? kHeaderEnd : "\r\n";
}

}  // namespace

ActionOutput::ActionOutput(LogSink& log, ThreadNumbers& threads, std::function<void(THREAD_ID)> releaseThreadQueries,
	std::function<void(THREAD_ID, const std::string&)> rollBackThreadTransactions)
	: log_(log),
	  threads_(threads),
	  releaseThreadQueries_(std::move(releaseThreadQueries)),
	  rollBackThreadTransactions_(std::move(rollBackThreadTransactions)),
	  serial_(++g_outputSerials)
{
}

ActionOutput::~ActionOutput()
{
	std::vector<POSTFILE_KEY> keys;
	for (const auto& upload : uploads_)
		keys.push_back(upload.first);
	for (POSTFILE_KEY key : keys)
		ReleasePostFiles(key);
}

// ---- Registration ----------------------------------------------------------

void ActionOutput::SetActionGroup(const std::u16string& group)
{
	currentGroup_ = group;
}

void ActionOutput::ResetActionGroup()
{
	currentGroup_.clear();
}

void ActionOutput::RegisterAction(IActionHandler* handler)
{
	const std::u16string name = handler->Name();
	wendro::WriterMutexLock guard(actionsLock_);
	actions_[currentGroup_].emplace(name, handler);
}

bool ActionOutput::UnregisterAction(IActionHandler* handler)
{
	const std::u16string name = handler->Name();
	wendro::WriterMutexLock guard(actionsLock_);
	auto group = actions_.find(currentGroup_);
	if (group == actions_.end())
		return false;
	return group->second.erase(name) != 0;
}

IActionHandler* ActionOutput::FindAction(const std::u16string& group, const std::u16string& action)
{
	wendro::ReaderMutexLock guard(actionsLock_);
	auto foundGroup = actions_.find(group);
	if (foundGroup == actions_.end())
		return nullptr;
	auto found = foundGroup->second.find(action);
	return found == foundGroup->second.end() ? nullptr : found->second;
}

// ---- Running actions -------------------------------------------------------

// Binds out for the run and restores the outer binding (a nested Execute on
// the same thread) on every way out, exceptions included.
struct ActionOutput::StreamBinding
{
	Pending& record;
	IOutputStream* previous = nullptr;
	bool hadPrevious = false;

	StreamBinding(ActionOutput& owner, THREAD_ID id, IOutputStream* stream) : record(owner.RecordOf(id))
	{
		wendro::MutexLock guard(record.lock);
		previous = record.stream;
		hadPrevious = record.bound;
		record.stream = stream;
		record.bound = true;
	}
	~StreamBinding()
	{
		wendro::MutexLock guard(record.lock);
		record.stream = previous;
		record.bound = hadPrevious;
	}
};

// A nested run (an action calling ExecuteToString) shares the thread's record;
// the outer answer keeps the header state it had, so that it still goes out
// with exactly one header.
struct ActionOutput::OuterHeader
{
	Pending& record;
	bool nested;
	bool given = false;
	bool sent = false;
	std::string block;

	OuterHeader(ActionOutput& owner, THREAD_ID id, bool isNested) : record(owner.RecordOf(id)), nested(isNested)
	{
		wendro::MutexLock guard(record.lock);
		if (nested)
		{
			given = record.headerGiven;
			sent = record.headerSent;
			const size_t end = record.bytes.find(kHeaderEnd);
			if (given && !sent && end != std::string::npos)
				block = record.bytes.substr(0, end + kHeaderEnd.size());
			else if (!sent)
				given = false;
		}
		record.headerGiven = false;
		record.headerSent = false;
		record.bytes.clear();
		if (!nested)
			record.failureSaid = false;
	}
	~OuterHeader()
	{
		if (!nested)
			return;
		wendro::MutexLock guard(record.lock);
		record.headerGiven = given;
		record.headerSent = sent;
		record.bytes = block;
	}
};

THREAD_ID ActionOutput::Execute(const std::u16string& action, const std::u16string& group,
	WStrMap& GET, WStrMap& POST, StrMap& PARAMS, IOutputStream* out)
{
	return Run(ActionCall{action, group, GET, POST, PARAMS}, out, nullptr);
}

THREAD_ID ActionOutput::Run(const ActionCall& call, IOutputStream* out, IAnswerEnd* end)
{
	IActionHandler* handler = FindAction(call.group, call.action);
	if (handler == nullptr)
		return 0;
	const THREAD_ID tid = threads_.Current();
	StreamBinding binding(*this, tid, out);
	{
		OuterHeader outer(*this, tid, binding.hadPrevious);
		RunHandler(handler, call.action, call.GET, call.POST, call.PARAMS, tid);
		// A nested run's stream is its caller's business, never the answer's.
		if (!Flush(tid, nullptr, 0, binding.hadPrevious ? nullptr : end))
			throw std::runtime_error("OutputStream error");
	}
	return tid;
}

void ActionOutput::RunHandler(IActionHandler* handler, const std::u16string& action, WStrMap& GET, WStrMap& POST,
	StrMap& PARAMS, THREAD_ID tid)
{
	// Whatever the handler throws ends its own answer only: the worker (or the
	// caller's action) goes on, and the peer gets an answer.
	std::string failed;  // "Action [<name>]" once it threw
	++running_;
	try
	{
		handler->Handle(GET, POST, tid, PARAMS);
		--running_;
	}
	catch (...)
	{
		--running_;
		failed = "Action [" + WideToUtf8(action) + "]";
		log_.Log(failed + " threw: " + CaughtExceptionText(), LL_ERROR);
	}
	releaseThreadQueries_(tid);
	if (!failed.empty())
	{
		// A transaction it left open would hold the database's write lock
		// against every other thread and carry its rows into the thread's
		// next commit.
		rollBackThreadTransactions_(tid, failed);
		AnswerFailedAction(tid);
	}
}

void ActionOutput::AnswerFailedAction(THREAD_ID tid)
{
	Pending& record = RecordOf(tid);
	wendro::MutexLock guard(record.lock);
	if (record.headerSent)
	{
		// Part of the answer is out already: it ends where it is.
		record.bytes.clear();
		return;
	}
	record.bytes = kFailedAnswer;
	record.headerGiven = true;
}

std::string ActionOutput::ExecuteToString(const std::u16string& action, const std::u16string& group,
	WStrMap& GET, WStrMap& POST, StrMap& PARAMS)
{
	CStringOutputStream stream;
	Execute(action, group, GET, POST, PARAMS, &stream);
	return stream.Text();
}

// ---- Output ------------------------------------------------------------------

void ActionOutput::Send(THREAD_ID tid, IOutputStream* stream, const char* data, size_t length, bool& ok)
{
	try
	{
		for (size_t done = 0; done < length; done += kPiece)
			stream->Write(data + done, std::min(kPiece, length - done), false);
	}
	catch (const std::exception&)
	{
		SayFailed(tid);
		ok = false;
	}
}

void ActionOutput::SayFailed(THREAD_ID tid)
{
	{
		Pending& record = RecordOf(tid);
		wendro::MutexLock guard(record.lock);
		if (record.failureSaid)
			return;
		record.failureSaid = true;
	}
	log_.Log(std::string("Sending data failed"), LL_INFO);
}

bool ActionOutput::Write(THREAD_ID tid, const char* data, size_t length, bool cached)
{
	if (cached)
	{
		if (length == 0)
			return true;
		Pending* record = FindRecord(tid);
		if (record == nullptr)
		{
			// The buffering path names cached=false and the sending path
			// cached=true: the two lines are defined that way round.
			log_.Log(std::string("Couldn't find THREAD_ID - cached=false"), LL_ERROR);
			return false;
		}
		wendro::MutexLock guard(record->lock);
		record->bytes.append(data, length);
		return true;
	}
	return Flush(tid, data, length, nullptr);
}

bool ActionOutput::Flush(THREAD_ID tid, const char* data, size_t length, IAnswerEnd* end)
{
	Pending* record = FindRecord(tid);
	IOutputStream* stream = nullptr;
	if (record != nullptr)
	{
		wendro::MutexLock guard(record->lock);
		stream = record->stream;
	}
	if (stream == nullptr)
	{
		// cached=true on the sending path, as defined (see Write).
		log_.Log(std::string("Couldn't find THREAD_ID - cached=true"), LL_ERROR);
		return true;
	}

	// The bytes leave the shared table before they are sent: a peer that reads
	// slowly holds up only the writers of its own THREAD_ID (the record's send
	// lock keeps their pieces in order), never another thread's output.
	HostLock sending(record->sendLock);
	std::string bytes;
	{
		wendro::MutexLock guard(record->lock);
		// Once a flush has sent the header block, the action's own one
		// included, later bytes are body: no second header goes in front.
		if (!record->headerGiven && !record->headerSent && !StartsWithContentType(record->bytes))
		{
			record->bytes.insert(0, kContentType + kDefaultContentType + kHeaderEnd);
			record->headerGiven = true;
		}
		record->headerSent = true;
		bytes.swap(record->bytes);
	}
	bool ok = true;
	if (end != nullptr && length == 0)
	{
		// The same pieces as below; the last one ends the answer with it.
		try
		{
			size_t done = 0;
			for (; bytes.size() - done > kPiece; done += kPiece)
				stream->Write(bytes.data() + done, kPiece, false);
			end->WriteLast(bytes.data() + done, bytes.size() - done);
		}
		catch (const std::exception&)
		{
			SayFailed(tid);
			ok = false;
		}
	}
	else if (bytes.size() >= kPiece)
	{
		Send(tid, stream, bytes.data(), bytes.size(), ok);
	}
	else
	{
		try
		{
			stream->Write(bytes);
		}
		catch (const std::exception&)
		{
			SayFailed(tid);
			ok = false;
		}
	}
	if (length != 0)
		Send(tid, stream, data, length, ok);
	// The buffer goes back to the record for the thread's next answer, unless
	// bytes came meanwhile or it grew large.
	if (bytes.capacity() <= kKeptBufferBytes)
	{
		bytes.clear();
		wendro::MutexLock guard(record->lock);
		if (record->bytes.empty() && record->bytes.capacity() < bytes.capacity())
			record->bytes.swap(bytes);
	}
	return ok;
}

ActionOutput::Pending* ActionOutput::FindRecord(THREAD_ID tid)
{
	CachedRecord& cached = t_cachedRecord;
	if (cached.owner == serial_ && cached.tid == tid)
		return static_cast<Pending*>(cached.record);
	wendro::MutexLock guard(recordsLock_);
	auto found = pending_.find(tid);
	if (found == pending_.end())
		return nullptr;
	cached = {serial_, tid, &found->second};
	return &found->second;
}

ActionOutput::Pending& ActionOutput::RecordOf(THREAD_ID tid)
{
	if (Pending* record = FindRecord(tid))
		return *record;
	wendro::MutexLock guard(recordsLock_);
	Pending& record = pending_[tid];
	t_cachedRecord = {serial_, tid, &record};
	return record;
}

void ActionOutput::SetContentType(THREAD_ID tid, const std::string& type)
{
	Pending& record = RecordOf(tid);
	wendro::MutexLock guard(record.lock);
	if (StartsWithContentType(record.bytes))
	{
		// Takes away the whole header block that begins with the earlier type.
		std::string earlier = TextBetween(kContentType, kHeaderEnd, record.bytes);
		record.bytes = RemoveFirst(kContentType + earlier + kHeaderEnd, record.bytes);
	}
	if (record.bytes.empty())
	{
		// Most actions set the type before they write: no line to build first.
		record.bytes.append(kContentType).append(type).append(kHeaderEnd);
	}
	else
	{
		record.bytes.insert(0, kContentType + type + HeaderLineEnd(record.bytes));
	}
	record.headerGiven = true;
}

void ActionOutput::AddHeader(THREAD_ID tid, const std::string& line)
{
	Pending& record = RecordOf(tid);
	wendro::MutexLock guard(record.lock);
	record.bytes.insert(0, line + HeaderLineEnd(record.bytes));
	record.headerGiven = true;
}

// ---- Uploaded files ----------------------------------------------------------

POSTFILE_KEY ActionOutput::NewPostFileKey()
{
	HostLock guard(uploadsLock_);
	return nextUploadKey_++;
}

void ActionOutput::StorePostFile(POSTFILE_KEY key, const std::string& name, const PostFileEntry& entry)
{
	HostLock guard(uploadsLock_);
	PostFileEntry& stored = uploads_[key][name];
	// The table owns the file it replaces; nobody else can reach it any more.
	if (stored.file != nullptr && stored.file != entry.file)
		stored.file->Release();
	stored = entry;
}

PostFileEntry ActionOutput::FindPostFile(POSTFILE_KEY key, const std::string& name)
{
	HostLock guard(uploadsLock_);
	auto files = uploads_.find(key);
	if (files == uploads_.end())
		return PostFileEntry();
	auto found = files->second.find(name);
	return found == files->second.end() ? PostFileEntry() : found->second;
}

void ActionOutput::ReleasePostFiles(POSTFILE_KEY key)
{
	HostLock guard(uploadsLock_);
	auto files = uploads_.find(key);
	if (files == uploads_.end())
		return;
	// One file stored under two names is released once.
	std::set<IFile*> released;
	for (auto& entry : files->second)
	{
		if (released.insert(entry.second.file).second && entry.second.file != nullptr)
			entry.second.file->Release();
	}
	uploads_.erase(files);
}
