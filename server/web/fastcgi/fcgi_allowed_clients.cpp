/*
 * Builds the set of IPv4 addresses allowed to open FastCGI connections and limits how often
 * refusals are logged. FcgiAllowedClientsFromSettings reads the server parameter, or the
 * environment variable when the parameter is blank, parses it with FcgiAllowedClients::Parse, and
 * logs each rejected entry and the resulting policy. FcgiRefusalLog::Note works under a mutex and
 * turns each refused address into either a log line or an empty string: a first refusal is
 * reported at once, and later ones as counts per interval.
 */
#include "server/web/fastcgi/fcgi_allowed_clients.h"

#include <algorithm>
#include <cstring>

#include "server/interface/IServer.h"
#include "platform/environment.h"
#include "platform/tcp_socket.h"

namespace
{
const char kParameter[] = "fcgi_allowed_clients";
const char kEnvironment[] = "FCGI_WEB_SERVER_ADDRS";

bool IsBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trimmed(const std::string& text)
{
	size_t begin = 0;
	size_t end = text.size();
	while (begin < end && IsBlank(text[begin]))
		++begin;
	while (end > begin && IsBlank(text[end - 1]))
		--end;
	return text.substr(begin, end - begin);
}

// Exactly four dot-separated decimal numbers of 0 to 255, without signs or
// leading zeros (which other readers take as octal). Network byte order.
bool ParseDottedQuad(const std::string& text, uint32_t* address)
{
	unsigned char bytes[4];
	size_t at = 0;
	for (int part = 0; part < 4; ++part)
	{
		if (part > 0)
		{
			if (at >= text.size() || text[at] != '.')
				return false;
			++at;
		}
		const size_t start = at;
		unsigned value = 0;
		// At most three digits are read. "1234" stops after 123 and then fails because the '4' is
		// not a dot; "256" fails the range check and "01" fails on its leading zero.
		while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3)
			value = value * 10 + static_cast<unsigned>(text[at++] - '0');
		const size_t digits = at - start;
		if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
			return false;
		bytes[part] = static_cast<unsigned char>(value);
	}
	if (at != text.size())
		return false;
	std::memcpy(address, bytes, sizeof(bytes));  // a.b.c.d in memory order is network order
	return true;
}
}  // namespace

FcgiAllowedClients FcgiAllowedClients::Parse(const std::string& list, std::vector<std::string>* malformed)
{
	FcgiAllowedClients result;
	// A blank list returns the default set without clearing all_. A list whose entries are all
	// malformed clears all_ and keeps no address.
	if (Trimmed(list).empty())
		return result;
	result.all_ = false;
	size_t start = 0;
	for (;;)
	{
		const size_t comma = list.find(',', start);
		const std::string entry = Trimmed(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
		uint32_t address = 0;
		if (!entry.empty() && ParseDottedQuad(entry, &address))
			result.addresses_.push_back(address);
		else if (!entry.empty() && malformed != nullptr)
			malformed->push_back(entry);
		if (comma == std::string::npos)
			break;
		start = comma + 1;
	}
	return result;
}

bool FcgiAllowedClients::Allows(uint32_t address) const
{
	return all_ || std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
}

std::string FcgiAllowedClients::Describe() const
{
	std::string text;
	for (uint32_t address : addresses_)
		text += (text.empty() ? "" : ", ") + platform::FormatIPv4(address);
	return text;
}

FcgiAllowedClients FcgiAllowedClientsFromSettings(IServer& server)
{
	std::string list = server.GetParameter(kParameter, "");
	std::string source = std::string("the parameter ") + kParameter;
	// The environment variable is read only when the parameter is blank. source names whichever
	// one was used, for the log lines below.
	if (Trimmed(list).empty())
	{
		platform::ReadEnvironmentVariable(kEnvironment, &list);
		source = kEnvironment;
	}
	std::vector<std::string> malformed;
	const FcgiAllowedClients allowed = FcgiAllowedClients::Parse(list, &malformed);
	for (const std::string& entry : malformed)
		server.Log("Ignoring \"" + entry + "\" in " + source + ": not an IPv4 address", LL_ERROR);
	if (allowed.AllowsAll())
		server.Log("FastCGI connections are accepted from every address", LL_INFO);
	else if (allowed.AllowsNone())
		server.Log(source + " holds no IPv4 address: every FastCGI connection is refused", LL_ERROR);
	else
		server.Log("FastCGI connections are accepted from " + allowed.Describe() + " (" + source + ")", LL_INFO);
	return allowed;
}

std::string FcgiRefusalLog::Note(uint32_t address, int64_t nowMs)
{
	const std::string from = platform::FormatIPv4(address);
	const std::string first = "Refused FastCGI connection from " + from + ": not an allowed client";
	wendro::MutexLock guard(mutex_);
	auto found = entries_.find(address);
	if (found != entries_.end())
		return Count(found->second, from, nowMs);
	// Once kTracked addresses are tracked, every new address shares the others_ entry. That
	// entry's first refusal is still reported in full.
	if (entries_.size() < kTracked)
	{
		entries_[address].saidAt = nowMs;
		return first;
	}
	if (!othersSeen_)
	{
		othersSeen_ = true;
		others_.saidAt = nowMs;
		return first;
	}
	return Count(others_, "other addresses", nowMs);
}

std::string FcgiRefusalLog::Count(Entry& entry, const std::string& from, int64_t nowMs)
{
	++entry.more;
	// Example: with an interval of 60000, said at 0, refusals at 10 s and 20 s return empty and
	// leave more at 2. One at 61 s makes more 3, returns "Refused 3 more ..." and restarts the
	// count.
	if (nowMs - entry.saidAt < intervalMs_)
		return std::string();
	const std::string line =
		"Refused " + std::to_string(entry.more) + " more FastCGI connections from " + from;
	entry.saidAt = nowMs;
	entry.more = 0;
	return line;
}

