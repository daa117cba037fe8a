#include "server/actions/action_runner.h"

#include <stdexcept>

#include "server/actions/action_output.h"
#include "server/quenlix.h"

THREAD_ID RunAction(IServer& server, const ActionCall& call, IOutputStream* out, IAnswerEnd* end)
{
	// The plug-in contract has no slot that takes an end; the host's own
	// server object is the one that runs actions.
	Quenlix* host = dynamic_cast<Quenlix*>(&server);
	if (host == nullptr)
		throw std::invalid_argument("RunAction needs the host's server object");
	return host->actions().Run(call, out, end);
}
