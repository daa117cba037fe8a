// Loopback peers for the network suites: listeners and closed ports on
// 127.0.0.1, blocking connections, sends and bounded receives, and the
// shared wait of tests/support/wait_until.h. Header only over platform/
// sockets: the suites that include it link the host library (or platform/). Not thread safe: one object per thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"
#include "tests/support/wait_until.h"

namespace nettest
{
// The one wait for what happened, bounded only against a hang.
using test_support::WaitUntil;

inline double SecondsSince(std::chrono::steady_clock::time_point start)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline uint32_t Loopback()
{
	return platform::ResolveIPv4("127.0.0.1");
}

// A listening socket on 127.0.0.1; port 0 picks a free one. Closed on destruction.
class LoopbackListener
{
public:
	explicit LoopbackListener(uint16_t port = 0)
	{
		socket_ = platform::CreateTcpSocket();
		platform::SetReuseAddress(socket_);
		ok_ = platform::BindLoopback(socket_, port) && platform::ListenOn(socket_, 64);
		port_ = platform::LocalPort(socket_);
	}
	~LoopbackListener() { platform::CloseSocket(socket_); }
	LoopbackListener(const LoopbackListener&) = delete;
	LoopbackListener& operator=(const LoopbackListener&) = delete;

	bool ok() const { return ok_; }
	uint16_t port() const { return port_; }
	// The next connection, or -1 when none came within the time.
	int Accept(int timeout_ms = 5000)
	{
		if (platform::WaitReadable(socket_, timeout_ms) != platform::WaitResult::Ready)
			return platform::kInvalidSocket;
		return platform::AcceptConnection(socket_);
	}

private:
	int socket_;
	bool ok_ = false;
	uint16_t port_ = 0;
};

// A port on 127.0.0.1 where nothing listens (bound once, then released).
inline uint16_t ClosedPort()
{
	const int socket = platform::CreateTcpSocket();
	platform::BindLoopback(socket, 0);
	const uint16_t port = platform::LocalPort(socket);
	platform::CloseSocket(socket);
	return port;
}

// A blocking connection to the address; -1 on failure.
inline int ConnectTo(uint32_t address, uint16_t port)
{
	const int socket = platform::CreateTcpSocket();
	if (!platform::Connect(socket, address, port))
	{
		platform::CloseSocket(socket);
		return platform::kInvalidSocket;
	}
	return socket;
}

// A blocking connection from the local source address (127.0.0.2, say: the
// loopback network is all of 127.0.0.0/8) to the address; -1 on failure.
inline int ConnectFrom(uint32_t source, uint32_t address, uint16_t port)
{
	const int socket = platform::CreateTcpSocket();
	if (!platform::BindAddress(socket, source, 0) || !platform::Connect(socket, address, port))
	{
		platform::CloseSocket(socket);
		return platform::kInvalidSocket;
	}
	return socket;
}

// Everything the peer sends within the time, up to max bytes.
inline std::string ReceiveFor(int socket, size_t max, int timeout_ms)
{
	std::string received;
	const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
	char buffer[65536];
	while (received.size() < max)
	{
		const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
			deadline - std::chrono::steady_clock::now()).count();
		if (left <= 0 || platform::WaitReadable(socket, static_cast<int>(left)) != platform::WaitResult::Ready)
			break;
		const size_t want = std::min(sizeof(buffer), max - received.size());
		const long got = platform::ReceiveSome(socket, buffer, want);
		if (got <= 0)
			break;
		received.append(buffer, static_cast<size_t>(got));
	}
	return received;
}

inline bool SendAll(int socket, const std::string& data)
{
	size_t done = 0;
	while (done < data.size())
	{
		const long sent = platform::SendSome(socket, data.data() + done, data.size() - done);
		if (sent <= 0)
			return false;
		done += static_cast<size_t>(sent);
	}
	return true;
}

// True when the peer closed the connection (a receive gives 0 or fails) within the time.
inline bool PeerClosed(int socket, int timeout_ms)
{
	if (platform::WaitReadable(socket, timeout_ms) != platform::WaitResult::Ready)
		return false;
	char byte;
	return platform::ReceiveSome(socket, &byte, 1) <= 0;
}
}  // namespace nettest
