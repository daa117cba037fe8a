// The allowed-clients list of the FastCGI port, from its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "server/web/fcgi_allowed_clients.h"

namespace
{
// Converts dotted text through the same resolver the port uses, so Allows is always given
// addresses in the form the listener would pass it.
uint32_t Address(const char* dotted)
{
	return platform::ResolveIPv4(dotted);
}

TEST(FcgiAllowedClients, ListsAreReadAsWritten)
{
	// Each row holds the list text, the expected Describe() output, the expected AllowsAll() and
	// the malformed entries in the order Parse reports them.
	static const struct
	{
		const char* list;
		const char* allowed;      // Describe(): "" for every address (or none)
		bool all;
		std::vector<std::string> malformed;
	} cases[] = {
		{"", "", true, {}},
		{"  \t ", "", true, {}},
		{"127.0.0.1", "127.0.0.1", false, {}},
		{"127.0.0.1,10.0.0.7", "127.0.0.1, 10.0.0.7", false, {}},
		{" 127.0.0.1 , 10.0.0.7 ,", "127.0.0.1, 10.0.0.7", false, {}},
		{"0.0.0.0,255.255.255.255", "0.0.0.0, 255.255.255.255", false, {}},
		// Malformed entries are left out; the rest still counts.
		{"127.0.0.1,localhost", "127.0.0.1", false, {"localhost"}},
		{"10.0.0.0/8,127.0.0.1,256.1.1.1", "127.0.0.1", false, {"10.0.0.0/8", "256.1.1.1"}},
		{"127.0.0.01,127.0.0.1", "127.0.0.1", false, {"127.0.0.01"}},
		{"1.2.3,1.2.3.4.5,1..2.3,+1.2.3.4,1.2.3.4x,0x7f.0.0.1,1 .2.3.4", "", false,
			{"1.2.3", "1.2.3.4.5", "1..2.3", "+1.2.3.4", "1.2.3.4x", "0x7f.0.0.1", "1 .2.3.4"}},
		// Text, but no address in it: nobody, never everybody.
		{"garbage", "", false, {"garbage"}},
		{",,", "", false, {}},
		{"127.0.0.1;10.0.0.7", "", false, {"127.0.0.1;10.0.0.7"}},
	};
	for (const auto& c : cases)
	{
		std::vector<std::string> malformed;
		const FcgiAllowedClients allowed = FcgiAllowedClients::Parse(c.list, &malformed);
		EXPECT_EQ(allowed.AllowsAll(), c.all) << c.list;
		// AllowsNone is derived, not listed: it must hold exactly when the list is not open to all
		// and describes no address. For "garbage", all is false and allowed is "", so AllowsNone
		// is true; for "", all is true, so AllowsNone is false.
		EXPECT_EQ(allowed.AllowsNone(), !c.all && std::string(c.allowed).empty()) << c.list;
		EXPECT_EQ(allowed.Describe(), c.allowed) << c.list;
		// Compared as vectors, so the order and count of reported entries matter; ",," yields no
		// address yet reports nothing, because empty entries are not counted as malformed.
		EXPECT_EQ(malformed, c.malformed) << c.list;
	}
}

TEST(FcgiAllowedClients, AllowsExactlyTheListedAddresses)
{
	const FcgiAllowedClients allowed = FcgiAllowedClients::Parse("127.0.0.1, 10.0.0.7");
	EXPECT_TRUE(allowed.Allows(Address("127.0.0.1")));
	EXPECT_TRUE(allowed.Allows(Address("10.0.0.7")));
	EXPECT_FALSE(allowed.Allows(Address("127.0.0.2")));
	EXPECT_FALSE(allowed.Allows(Address("7.0.0.10")));  // not byte-swapped
	EXPECT_FALSE(allowed.Allows(0));

	// A default-constructed list admits everyone, the same as parsing empty text.
	EXPECT_TRUE(FcgiAllowedClients().Allows(Address("192.0.2.1")));
	EXPECT_TRUE(FcgiAllowedClients::Parse("").Allows(Address("192.0.2.1")));
	EXPECT_FALSE(FcgiAllowedClients::Parse("nonsense").Allows(Address("127.0.0.1")));
}
}  // namespace
