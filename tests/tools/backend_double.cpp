// wendro_backend_double: a scripted stand-in for the local backup backend, the
// tests' peer for the tray program's backend connection. It listens on
// 127.0.0.1 (port 35623 unless --port), reads one request frame per connection
// (a 4-byte little-endian length and that many bytes), records it byte for
// byte, and answers as the script says.
//
//   wendro_backend_double --script FILE --record FILE [--port N] [--max-seconds S]
//
// Prints "READY <port>" on standard output once it listens. Ends on SIGTERM or
// after --max-seconds (default 60), so a crashed test leaves nothing behind.
//
// Script: one rule per line, fields separated by tabs; "#" lines and empty
// lines are skipped.
//   once|always <TAB> COMMAND|* [<TAB> STEP ...]
// A request's command is its text before the first "#pw=". Each connection
// takes the first rule that matches; a "once" rule is used up by it. A request
// that no rule matches is recorded and its connection closed without a reply.
// Steps, run in order (BYTES are percent-escaped: %XX is a byte, the rest literal):
//   reply:BYTES        a reply frame: the length of BYTES, then BYTES
//   raw:BYTES          BYTES as they are (lying lengths, partial frames)
//   fill:N:XX          a reply frame of N bytes, each the hex byte XX
//   delay:MS           wait MS milliseconds
//   pieces:SIZE:MS     from here on send in pieces of at most SIZE bytes, MS apart
//   close              close the connection now
//   silent             send nothing more; keep the connection until the client closes
// After the last step the connection is closed.
//
// Record file: per request, "REQUEST <n>\n", the n bytes received (the whole
// frame, length field included), "\n"; appended when the request is read,
// before any step runs.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"

namespace
{
	struct Rule
	{
		bool once = true;
		bool used = false;
		std::string match;
		std::vector<std::string> steps;
	};

	std::mutex rulesMutex;
	std::vector<Rule> rules;  // guarded by rulesMutex
	std::mutex recordMutex;
	std::string recordPath;   // appended under recordMutex

	int HexDigit(char c)
	{
		if (c >= '0' && c <= '9')
			return c - '0';
		if (c >= 'a' && c <= 'f')
			return c - 'a' + 10;
		if (c >= 'A' && c <= 'F')
			return c - 'A' + 10;
		return -1;
	}

	std::string Unescape(const std::string& text)
	{
		std::string out;
		for (size_t i = 0; i < text.size(); ++i)
		{
			if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0)
			{
				out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
				i += 2;
			}
			else
			{
				out += text[i];
			}
		}
		return out;
	}

	std::vector<std::string> SplitTabs(const std::string& line)
	{
		std::vector<std::string> fields;
		std::stringstream in(line);
		std::string field;
		while (std::getline(in, field, '\t'))
			fields.push_back(field);
		return fields;
	}

	bool LoadScript(const std::string& path)
	{
		std::ifstream in(path);
		if (!in)
			return false;
		std::string line;
		while (std::getline(in, line))
		{
			if (!line.empty() && line.back() == '\r')
				line.pop_back();
			if (line.empty() || line[0] == '#')
				continue;
			std::vector<std::string> fields = SplitTabs(line);
			if (fields.size() < 2 || (fields[0] != "once" && fields[0] != "always"))
			{
				std::fprintf(stderr, "backend double: bad script line: %s\n", line.c_str());
				return false;
			}
			Rule rule;
			rule.once = fields[0] == "once";
			rule.match = Unescape(fields[1]);
			rule.steps.assign(fields.begin() + 2, fields.end());
			rules.push_back(rule);
		}
		return true;
	}

	bool TakeRule(const std::string& command, std::vector<std::string>& steps)
	{
		std::lock_guard<std::mutex> hold(rulesMutex);
		for (Rule& rule : rules)
		{
			if (rule.used || (rule.match != "*" && rule.match != command))
				continue;
			if (rule.once)
				rule.used = true;
			steps = rule.steps;
			return true;
		}
		return false;
	}

	void Record(const std::string& request)
	{
		std::lock_guard<std::mutex> hold(recordMutex);
		std::ofstream out(recordPath, std::ios::binary | std::ios::app);
		out << "REQUEST " << request.size() << "\n";
		out.write(request.data(), static_cast<std::streamsize>(request.size()));
		out << "\n";
	}

	void SleepMs(long ms)
	{
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
	}

	class Sender
	{
	public:
		explicit Sender(int socket) : socket_(socket) {}
		void SetPieces(size_t size, long gapMs)
		{
			piece_ = size;
			gapMs_ = gapMs;
		}
		bool Send(const std::string& bytes)
		{
			size_t at = 0;
			while (at < bytes.size())
			{
				size_t n = bytes.size() - at;
				if (piece_ > 0 && n > piece_)
					n = piece_;
				if (!SendAll(bytes.data() + at, n))
					return false;
				at += n;
				if (piece_ > 0 && at < bytes.size())
					SleepMs(gapMs_);
			}
			return true;
		}

	private:
		bool SendAll(const char* data, size_t n)
		{
			while (n > 0)
			{
				long sent = platform::SendSome(socket_, data, n);
				if (sent < 0)
				{
					if (platform::IsWouldBlockError(platform::LastSocketError()))
						continue;
					return false;
				}
				data += sent;
				n -= static_cast<size_t>(sent);
			}
			return true;
		}

		int socket_;
		size_t piece_ = 0;
		long gapMs_ = 0;
	};

	std::string LengthBytes(uint32_t n)
	{
		std::string bytes;
		for (int shift = 0; shift < 32; shift += 8)
			bytes += static_cast<char>((n >> shift) & 0xFF);
		return bytes;
	}

	// Reads the request frame; what arrived when the client closed early.
	std::string ReadRequest(int socket)
	{
		const size_t kLimit = 64u << 20;
		std::string request;
		size_t want = 4;
		char buffer[4096];
		while (request.size() < want)
		{
			if (platform::WaitReadable(socket, 10000) != platform::WaitResult::Ready)
				break;
			long got = platform::ReceiveSome(socket, buffer, std::min(sizeof buffer, want - request.size()));
			if (got <= 0)
				break;
			request.append(buffer, static_cast<size_t>(got));
			if (want == 4 && request.size() == 4)
			{
				uint32_t n = 0;
				for (int i = 3; i >= 0; --i)
					n = (n << 8) | static_cast<unsigned char>(request[i]);
				want = 4 + std::min<size_t>(n, kLimit);
			}
		}
		return request;
	}

	void WaitForClientClose(int socket)
	{
		char buffer[4096];
		for (;;)
		{
			platform::WaitResult r = platform::WaitReadable(socket, 1000);
			if (r == platform::WaitResult::Failed)
				return;
			if (r == platform::WaitResult::Ready && platform::ReceiveSome(socket, buffer, sizeof buffer) <= 0)
				return;
		}
	}

	void Serve(int socket)
	{
		platform::SetNoDelay(socket);
		const std::string request = ReadRequest(socket);
		Record(request);
		const std::string text = request.size() > 4 ? request.substr(4) : std::string();
		const std::string command = text.substr(0, text.find("#pw="));

		std::vector<std::string> steps;
		if (!TakeRule(command, steps))
		{
			std::fprintf(stderr, "backend double: no rule for \"%s\"\n", command.c_str());
			platform::CloseSocket(socket);
			return;
		}
		Sender sender(socket);
		for (const std::string& step : steps)
		{
			const std::string kind = step.substr(0, step.find(':'));
			const std::string arg = step.find(':') == std::string::npos ? std::string() : step.substr(step.find(':') + 1);
			if (kind == "reply")
			{
				const std::string body = Unescape(arg);
				if (!sender.Send(LengthBytes(static_cast<uint32_t>(body.size())) + body))
					break;
			}
			else if (kind == "raw")
			{
				if (!sender.Send(Unescape(arg)))
					break;
			}
			else if (kind == "fill")
			{
				const size_t n = std::strtoull(arg.c_str(), nullptr, 10);
				const std::string hex = arg.substr(arg.find(':') + 1);
				const char byte = static_cast<char>(std::strtol(hex.c_str(), nullptr, 16));
				if (!sender.Send(LengthBytes(static_cast<uint32_t>(n))))
					break;
				const std::string block(1 << 20, byte);
				size_t left = n;
				bool ok = true;
				while (ok && left > 0)
				{
					const size_t part = std::min(left, block.size());
					ok = sender.Send(block.substr(0, part));
					left -= part;
				}
				if (!ok)
					break;
			}
			else if (kind == "delay")
			{
				SleepMs(std::strtol(arg.c_str(), nullptr, 10));
			}
			else if (kind == "pieces")
			{
				const size_t size = std::strtoull(arg.c_str(), nullptr, 10);
				const long gap = std::strtol(arg.substr(arg.find(':') + 1).c_str(), nullptr, 10);
				sender.SetPieces(size, gap);
			}
			else if (kind == "close")
			{
				break;
			}
			else if (kind == "silent")
			{
				WaitForClientClose(socket);
				break;
			}
			else
			{
				std::fprintf(stderr, "backend double: unknown step \"%s\"\n", step.c_str());
				break;
			}
		}
		platform::CloseSocket(socket);
	}
}

int main(int argc, char** argv)
{
	std::string scriptPath;
	uint16_t port = 35623;
	long maxSeconds = 60;
	for (int i = 1; i + 1 < argc; i += 2)
	{
		const std::string option = argv[i];
		if (option == "--script")
			scriptPath = argv[i + 1];
		else if (option == "--record")
			recordPath = argv[i + 1];
		else if (option == "--port")
			port = static_cast<uint16_t>(std::atoi(argv[i + 1]));
		else if (option == "--max-seconds")
			maxSeconds = std::atol(argv[i + 1]);
	}
	if (scriptPath.empty() || recordPath.empty() || !LoadScript(scriptPath))
	{
		std::fprintf(stderr, "usage: %s --script FILE --record FILE [--port N] [--max-seconds S]\n", argv[0]);
		return 2;
	}

	const int listening = platform::CreateTcpSocket();
	if (listening == platform::kInvalidSocket || !platform::SetReuseAddress(listening) ||
		!platform::BindLoopback(listening, port) || !platform::ListenOn(listening, 16))
	{
		std::fprintf(stderr, "backend double: cannot listen on 127.0.0.1:%u (errno %d)\n", port,
			platform::LastSocketError());
		return 1;
	}
	std::printf("READY %u\n", platform::LocalPort(listening));
	std::fflush(stdout);

	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(maxSeconds);
	while (std::chrono::steady_clock::now() < end)
	{
		if (platform::WaitReadable(listening, 200) != platform::WaitResult::Ready)
			continue;
		const int connection = platform::AcceptConnection(listening);
		if (connection == platform::kInvalidSocket)
			continue;
		std::thread(Serve, connection).detach();
	}
	platform::CloseSocket(listening);
	// Connection threads may still run (a silent one waits for its client):
	// end without destroying the globals they use.
	std::fflush(nullptr);
	std::_Exit(0);
}
