// Which peers may open a connection to the FastCGI port. FastCGI carries no
// authentication: whoever reaches the port sets REMOTE_ADDR, HTTPS and the
// authorization headers as it likes. So the port can be limited to the web
// servers (and the load balancer) by their IPv4 addresses, read as libfcgi
// and php-fpm read FCGI_WEB_SERVER_ADDRS: a comma-separated list.
//
// A list is fixed once read; Allows may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/annotated_mutex.h"

class IServer;

class FcgiAllowedClients
{
public:
	// Every address (no list given).
	FcgiAllowedClients() = default;

	// Reads a comma-separated list of dotted IPv4 addresses ("127.0.0.1,
	// 10.0.0.7"). A list that is empty or only blanks allows every address.
	// Blanks around an entry and empty entries (a trailing comma) are
	// dropped. An entry that is not four decimal numbers of 0 to 255 (no
	// leading zeros, no names, no networks) is ignored and appended to
	// *malformed when that is given; the others still count. A list with text
	// in it but no address allows none.
	static FcgiAllowedClients Parse(const std::string& list, std::vector<std::string>* malformed = nullptr);

	bool AllowsAll() const { return all_; }
	// A list was given but held no address.
	bool AllowsNone() const { return !all_ && addresses_.empty(); }
	// address in network byte order.
	bool Allows(uint32_t address) const;
	// The addresses in list order, joined by ", "; "" for every address.
	std::string Describe() const;

private:
	bool all_ = true;
	std::vector<uint32_t> addresses_;  // network byte order
};

// The lines of refused connections, so that a peer that connects without end
// cannot flood the log: the first refusal of an address is told whole, the
// later ones are counted and told at most once per interval ("Refused N more
// FastCGI connections from X"). At most kTracked addresses are remembered;
// refusals of further ones are counted together as "other addresses".
// Safe from any thread.
class FcgiRefusalLog
{
public:
	static const size_t kTracked = 1024;

	explicit FcgiRefusalLog(int64_t intervalMs = 60000) : intervalMs_(intervalMs) {}

	// The line to log for a refusal of address (network byte order) at nowMs
	// (a monotonic clock); empty when nothing is to be logged now.
	std::string Note(uint32_t address, int64_t nowMs) EXCLUDES(mutex_);

private:
	struct Entry
	{
		int64_t saidAt = 0;
		uint64_t more = 0;  // refusals since the last line
	};
	std::string Count(Entry& entry, const std::string& from, int64_t nowMs) REQUIRES(mutex_);

	const int64_t intervalMs_;
	wendro::Mutex mutex_;
	std::unordered_map<uint32_t, Entry> entries_ GUARDED_BY(mutex_);
	bool othersSeen_ GUARDED_BY(mutex_) = false;
	Entry others_ GUARDED_BY(mutex_);
};

// The list of the server parameter "fcgi_allowed_clients" when it is not
// empty, else of the environment variable FCGI_WEB_SERVER_ADDRS. Logs which
// list holds (info), every malformed entry and a list that allows no address
// (errors). Reads the environment: call before other threads may change it.
FcgiAllowedClients FcgiAllowedClientsFromSettings(IServer& server);
