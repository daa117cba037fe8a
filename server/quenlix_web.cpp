// Sessions, stream services and TCP pipes of the server object (slots 40, 53-56).
#include <vector>

#include "common/annotated_mutex.h"
#include "common/string_util.h"
#include "platform/clock.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "server/quenlix.h"
#include "server/web/streams/service_acceptor.h"
#include "server/web/streams/stream_pipe.h"

namespace
{
const int kSocketBufferBytes = 0x80000;

// Every stream service ever started: kept, never freed, for the life of the process.
struct AcceptorList
{
	wendro::Mutex lock;
	std::vector<CServiceAcceptor*> acceptors GUARDED_BY(lock);
};

AcceptorList& Acceptors()
{
	static AcceptorList* list = new AcceptorList;
	return *list;
}

int ClampTimeout(unsigned int timeout_ms)
{
	return timeout_ms > 0x7fffffffu ? 0x7fffffff : static_cast<int>(timeout_ms);
}
}  // namespace

ISessionMgr* Quenlix::GetSessionManager()  // 40
{
	return sessionMgr_;
}

void Quenlix::StartStreamService(IStreamService* service, const std::string& name, unsigned short port,
	int clients_per_worker, int bind_mode)  // 53
{
	CServiceAcceptor* acceptor =
		new CServiceAcceptor(*this, threads(), service, name, port, clients_per_worker, bind_mode, clock_);
	acceptor->StartAccepting();
	AcceptorList& list = Acceptors();
	wendro::MutexLock guard(list.lock);
	list.acceptors.push_back(acceptor);
}

IPipe* Quenlix::ConnectTcp(const std::string& host, unsigned short port, unsigned int timeout_ms)  // 54
{
	const uint32_t address = platform::ResolveIPv4(host);
	const int socket = platform::CreateTcpSocket();
	if (socket == platform::kInvalidSocket)
		return nullptr;
	platform::SetNonBlocking(socket);
	int error = 0;
	const platform::ConnectStart start = platform::StartConnect(socket, address, port, &error);
	if (start == platform::ConnectStart::Connected)
		return new CStreamPipe(socket, clock_);
	if (start == platform::ConnectStart::Pending)
	{
		if (platform::WaitWritable(socket, ClampTimeout(timeout_ms)) != platform::WaitResult::Ready)
		{
			platform::CloseSocket(socket);
			return nullptr;
		}
		if (!platform::PendingError(socket, &error))
		{
			platform::CloseSocket(socket);
			Log("Error getting socket status.", LL_ERROR);
			return nullptr;
		}
	}
	// A connect that failed at once (error set by StartConnect) reports like one
	// that failed while pending: a never-connected socket has nothing to wait for.
	if (error != 0)
	{
		platform::CloseSocket(socket);
		Log("Socket has error: " + IntToString(error), LL_INFO);
		return nullptr;
	}
	platform::SetBufferSizes(socket, kSocketBufferBytes);
	return new CStreamPipe(socket, clock_);
}

IPipe* Quenlix::WrapSocket(SOCKET_HANDLE socket)  // 55
{
	return new CStreamPipe(socket, clock_);
}

void Quenlix::CloseStreamSocket(IPipe* pipe)  // 56
{
	// Only a socket pipe has a socket to close; any other pipe is left alone.
	if (CStreamPipe* streamPipe = dynamic_cast<CStreamPipe*>(pipe))
		streamPipe->CloseSocket();
}
