#include "server/web/fastcgi/connection_output.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "server/interface/IFile.h"
#include "server/interface/IServer.h"
#include "platform/clock.h"
#include "platform/tcp_listener.h"
#include "platform/tcp_socket.h"

namespace
{
// A drained buffer keeps at most this much room, so that a thousand kept
// connections do not each hold the largest answer they once buffered.
const size_t kKeptRoom = 65536;
// The spill is read back in pieces of at most this (and at most the buffer).
const size_t kRefillPiece = 262144;
}  // namespace

ConnectionOutput::ConnectionOutput(SOCKET_HANDLE connected, IServer* server, int64_t sendTimeoutMs, size_t bufferBytes,
	uint64_t spillBytes, platform::Clock& clock)
	: socket(connected), server_(server), clock_(clock), sendTimeoutMs_(sendTimeoutMs), bufferBytes_(bufferBytes),
	  spillBytes_(server != nullptr ? spillBytes : 0)
{
}

ConnectionOutput::~ConnectionOutput()
{
	CloseSpill();
	platform::CloseSocket(socket);
}

void ConnectionOutput::Fail(int code)
{
	if (!failed_)
	{
		failed_ = true;
		if (server_ != nullptr)
			server_->Log("Send failed in OutputCallback ec=" + std::to_string(code), LL_INFO);
	}
	throw std::runtime_error("Send failed in OutputCallback");
}

bool ConnectionOutput::Flush()
{
	if (failed_)
		return false;
	try
	{
		SendNow(nullptr, 0);
	}
	catch (const std::runtime_error&)
	{
		return false;
	}
	return true;
}

void ConnectionOutput::CloseSpill()
{
	if (spill_ == nullptr)
		return;
	const std::u16string name = spill_->GetNameWide();
	spill_->Release();
	spill_ = nullptr;
	spillReadAt_ = 0;
	spillWriteAt_ = 0;
	server_->RemoveFile(name);
}

void ConnectionOutput::Refill()
{
	const size_t piece = static_cast<size_t>(std::min<uint64_t>(SpillUnsent(), std::min(kRefillPiece, bufferBytes_)));
	buffer_.resize(piece);
	start_ = 0;
	const bool read = spill_->Seek(static_cast<int64_t>(spillReadAt_)) &&
		spill_->Read(&buffer_[0], static_cast<unsigned>(piece)) == piece;
	if (!read)
	{
		buffer_.clear();
		if (!failed_)
			server_->Log("FastCGI answer could not be read back from its temporary file " +
				server_->WideToUtf8(spill_->GetNameWide()), LL_ERROR);
		Fail(EIO);
	}
	spillReadAt_ += piece;
	// All of it is in memory now: the file goes, and the next bytes are held
	// in memory again.
	if (SpillUnsent() == 0)
		CloseSpill();
}

size_t ConnectionOutput::SendNow(const char* data, size_t length)
{
	for (;;)
	{
		while (MemoryUnsent() > 0)
		{
			const long n = platform::SendSome(socket, buffer_.data() + start_, MemoryUnsent(), true);
			refused_ = n == platform::kWouldBlock;
			if (refused_)
				return 0;
			if (n < 0)
				Fail(platform::LastSocketError());
			start_ += static_cast<size_t>(n);
			lastProgressMs_ = clock_.NowMs();
		}
		start_ = 0;
		// The room stays while the spill is read back through it.
		if (SpillUnsent() == 0 && buffer_.capacity() > kKeptRoom)
			std::string().swap(buffer_);
		else
			buffer_.clear();
		if (SpillUnsent() == 0)
			break;
		Refill();
	}
	if (length == 0)
		return 0;
	const long n = platform::SendSome(socket, data, length, true);
	refused_ = n == platform::kWouldBlock;
	if (refused_)
		return 0;
	if (n < 0)
		Fail(platform::LastSocketError());
	if (n > 0)
		lastProgressMs_ = clock_.NowMs();
	return static_cast<size_t>(n);
}

size_t ConnectionOutput::Spill(const char* data, size_t length)
{
	if (spillBroken_ || spillWriteAt_ >= spillBytes_ || length == 0)
		return 0;
	if (spill_ == nullptr)
	{
		spill_ = server_->OpenScratchFile();
		if (spill_ == nullptr)
		{
			spillBroken_ = true;
			server_->Log("No temporary file for a FastCGI answer: its action waits for the peer to read", LL_WARNING);
			return 0;
		}
	}
	const size_t most = static_cast<size_t>(std::min<uint64_t>(length, spillBytes_ - spillWriteAt_));
	size_t written = 0;
	if (spill_->Seek(static_cast<int64_t>(spillWriteAt_)))
	{
		while (written < most)
		{
			const unsigned piece = static_cast<unsigned>(std::min<size_t>(most - written, size_t(1) << 30));
			const unsigned n = spill_->Write(data + written, piece);
			written += n;
			if (n != piece)
				break;
		}
	}
	spillWriteAt_ += written;
	if (written < most)
	{
		// The disk is full, say: what was written stays and is sent; the
		// rest waits for the peer as without a spill.
		spillBroken_ = true;
		server_->Log("Writing the temporary file of a FastCGI answer failed: its action waits for the peer to read",
			LL_WARNING);
	}
	return written;
}

void ConnectionOutput::HoldInMemory(const char* data, size_t length)
{
	if (length == 0)
		return;
	if (MemoryUnsent() == 0)
	{
		buffer_.clear();
		start_ = 0;
	}
	else if (start_ > buffer_.size() / 2)
	{
		buffer_.erase(0, start_);
		start_ = 0;
	}
	buffer_.append(data, length);
}

size_t ConnectionOutput::Store(const char* data, size_t length)
{
	if (length == 0)
		return 0;
	// The peer's time starts now: nothing of this was refused before.
	if (Unsent() == 0)
		lastProgressMs_ = clock_.NowMs();
	size_t held = 0;
	if (SpillUnsent() == 0 && MemoryUnsent() < bufferBytes_)
	{
		held = std::min(length, bufferBytes_ - MemoryUnsent());
		HoldInMemory(data, held);
	}
	if (held < length)
		held += Spill(data + held, length - held);
	return held;
}

void ConnectionOutput::WaitForRoom(const char* data, size_t length)
{
	size_t done = Store(data, length);
	while (done < length)
	{
		const int64_t left = lastProgressMs_ + sendTimeoutMs_ - clock_.NowMs();
		if (left <= 0)
			Fail(ETIMEDOUT);
		const platform::WaitResult waited = platform::WaitWritable(socket, static_cast<int>(std::min<int64_t>(clock_.RealWaitMs(left), 1 << 30)));
		if (waited == platform::WaitResult::Failed)
			Fail(platform::LastSocketError());
		if (waited == platform::WaitResult::Ready)
		{
			if (Unsent() == 0)
				done += SendNow(data + done, length - done);
			else
				SendNow(nullptr, 0);
			done += Store(data + done, length - done);
		}
	}
}

void ConnectionOutput::Send(const void* data, size_t length)
{
	if (failed_)
		Fail(0);
	const char* bytes = static_cast<const char*>(data);
	if (Unsent() > 0)
		SendNow(nullptr, 0);
	const size_t sent = Unsent() > 0 ? 0 : SendNow(bytes, length);
	if (Unsent() == 0 && sent == length)
		return;
	WaitForRoom(bytes + sent, length - sent);
}

void ConnectionOutput::SendControl(const void* data, size_t length)
{
	if (failed_)
		Fail(0);
	if (Unsent() > 0)
		SendNow(nullptr, 0);
	// Behind an answer in the spill it goes to the spill too, in order.
	if (Unsent() == 0 || SpillUnsent() > 0 || Unsent() + length > bufferBytes_ + kControlRoom)
		return Send(data, length);
	// Behind an answer still going out: it waits with it.
	HoldInMemory(static_cast<const char*>(data), length);
}

void ConnectionOutput::SendRecord(const void* header, size_t headerLength, const void* content, size_t contentLength)
{
	if (failed_)
		Fail(0);
	if (Unsent() > 0)
		SendNow(nullptr, 0);
	if (Unsent() > 0)
	{
		// Behind bytes still waiting: the record joins them.
		Send(header, headerLength);
		Send(content, contentLength);
		return;
	}
	long n = platform::SendSomeGathered(socket, static_cast<const char*>(header), headerLength,
		static_cast<const char*>(content), contentLength, true);
	refused_ = n == platform::kWouldBlock;
	if (refused_)
		n = 0;
	else if (n < 0)
		Fail(platform::LastSocketError());
	lastProgressMs_ = clock_.NowMs();
	size_t sent = static_cast<size_t>(n);
	if (sent < headerLength)
	{
		WaitForRoom(static_cast<const char*>(header) + sent, headerLength - sent);
		sent = headerLength;
	}
	if (sent - headerLength < contentLength)
		WaitForRoom(static_cast<const char*>(content) + (sent - headerLength), contentLength - (sent - headerLength));
}
