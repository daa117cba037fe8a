// Running an action for a caller that owns its answer: the web front hands
// the answer's stream and, when the action's last bytes may end the answer,
// its end. IServer::Execute runs the same steps without an end.
//
// The core defines the seam and implements ActionRunner (ActionOutput); the
// front implements IAnswerEnd and is handed the runner by the composition
// root: nothing here knows how an answer is framed or ended on the wire.
#pragma once

#include <cstddef>
#include <string>

#include "server/interface/IOutputStream.h"
#include "server/interface/Types.h"

// The end of an answer that can carry the last bytes of its action, so that
// they and the end may leave in one send.
class IAnswerEnd
{
public:
	// The last bytes of the action (maybe none), then the end of the answer.
	// Throws as IOutputStream::Write does when the send fails.
	virtual void WriteLast(const char* data, size_t length) = 0;

protected:
	~IAnswerEnd() = default;
};

// What an action is called with; the maps are the caller's and the handler
// may change them.
struct ActionCall
{
	const std::u16string& action;
	const std::u16string& group;
	WStrMap& GET;
	WStrMap& POST;
	StrMap& PARAMS;
};

// What runs the host's actions for the front.
class ActionRunner
{
public:
	// Runs the action on the calling thread as IServer::Execute does: the
	// lookup (0 and nothing else when there is none), the binding of out to
	// the thread's THREAD_ID, the pending reset, the handler, the release of
	// the thread's queries, the flush, the rebinding, and
	// std::runtime_error("OutputStream error") for a failed flush. With end
	// given, the final flush of an outermost run hands its last piece (maybe
	// empty) to end->WriteLast instead of out; a nested run never touches end.
	// Any thread.
	virtual THREAD_ID Run(const ActionCall& call, IOutputStream* out, IAnswerEnd* end) = 0;

protected:
	~ActionRunner() = default;
};
