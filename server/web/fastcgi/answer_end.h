// How the last bytes of an action and the end of its answer can leave in one
// send: the stream that carries a web request's answer offers an IAnswerEnd,
// and the action output's final flush hands its last piece to it.
#pragma once

#include <cstddef>

#include "server/interface/IOutputStream.h"

// A stream whose answer can end with the last bytes of its action, so that
// they and the end of the answer may leave in one send.
class IAnswerEnd
{
public:
	// The last bytes of the action (maybe none), then the end of the answer.
	// Throws as IOutputStream::Write does when the send fails.
	virtual void WriteLast(const char* data, size_t length) = 0;

protected:
	~IAnswerEnd() = default;
};

// While it lives, the end-of-action flush of an outermost Execute on this
// thread whose stream is `stream` hands its last piece to `end` instead of
// the stream's Write. Scopes nest; the calling thread only.
class AnswerEndScope
{
public:
	AnswerEndScope(IOutputStream* stream, IAnswerEnd* end) : saved_(current_)
	{
		current_ = {stream, end};
	}
	~AnswerEndScope() { current_ = saved_; }
	AnswerEndScope(const AnswerEndScope&) = delete;
	AnswerEndScope& operator=(const AnswerEndScope&) = delete;

	// The end for stream on this thread; null when none was given.
	static IAnswerEnd* For(IOutputStream* stream) { return current_.stream == stream ? current_.end : nullptr; }

private:
	struct Binding
	{
		IOutputStream* stream;
		IAnswerEnd* end;
	};
	static inline thread_local Binding current_{nullptr, nullptr};
	Binding saved_;
};
