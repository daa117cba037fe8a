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
#include <vector>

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

// The list of the server parameter "fcgi_allowed_clients" when it is not
// empty, else of the environment variable FCGI_WEB_SERVER_ADDRS. Logs which
// list holds (info), every malformed entry and a list that allows no address
// (errors). Reads the environment: call before other threads may change it.
FcgiAllowedClients FcgiAllowedClientsFromSettings(IServer& server);
