// The allowed-clients list of the FastCGI port, from its text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tcp_socket.h"
#include "server/web/fastcgi/fcgi_allowed_clients.h"

namespace
{
// Gives the address as the uint32_t that Allows takes, so the list and the probes agree on byte
// order.
uint32_t Address(const char* dotted)
{
	return platform::ResolveIPv4(dotted);
}

TEST(FcgiAllowedClients, ListsAreReadAsWritten)
{
	static const struct
	{
		const char* list;
		const char* allowed;      // Describe(): "" for every address (or none)
		// True only for empty or blank text; any other text, even ",,", gives a list and never
		// everyone.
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
		// Malformed entries come back in written order; the cases show that a leading zero, a
		// prefix length, a hex byte, a byte over 255 or an inner space each make an entry
		// malformed.
		const FcgiAllowedClients allowed = FcgiAllowedClients::Parse(c.list, &malformed);
		EXPECT_EQ(allowed.AllowsAll(), c.all) << c.list;
		// Nobody is allowed exactly when the text was not blank yet kept no address, as with
		// "garbage" or ",,".
		EXPECT_EQ(allowed.AllowsNone(), !c.all && std::string(c.allowed).empty()) << c.list;
		EXPECT_EQ(allowed.Describe(), c.allowed) << c.list;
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

	// A default-made list allows everyone, like empty text; text without a valid address allows no
	// one.
	EXPECT_TRUE(FcgiAllowedClients().Allows(Address("192.0.2.1")));
	EXPECT_TRUE(FcgiAllowedClients::Parse("").Allows(Address("192.0.2.1")));
	EXPECT_FALSE(FcgiAllowedClients::Parse("nonsense").Allows(Address("127.0.0.1")));
}
}  // namespace

namespace
{
// The first refusal of an address is told; later ones at most once a
// minute, with their count.
TEST(FcgiRefusalLog, FirstRefusalIsToldThenAtMostOneCountAMinute)
{
	// 60000 ms is the least gap between two lines for one address.
	FcgiRefusalLog log(60000);
	const uint32_t a = Address("10.0.0.9");
	const uint32_t b = Address("10.0.0.10");
	const struct
	{
		uint32_t address;
		int64_t nowMs;
		const char* line;
	} steps[] = {
		{a, 1000, "Refused FastCGI connection from 10.0.0.9: not an allowed client"},
		{a, 1001, ""},
		{b, 1002, "Refused FastCGI connection from 10.0.0.10: not an allowed client"},
		{a, 30000, ""},
		{a, 60999, ""},
		{a, 61000, "Refused 4 more FastCGI connections from 10.0.0.9"},
		{a, 61001, ""},
		{b, 61002, "Refused 1 more FastCGI connections from 10.0.0.10"},
		{a, 200000, "Refused 2 more FastCGI connections from 10.0.0.9"},
	};
	// For a, 1001, 30000 and 60999 are counted quietly; at 61000, 60000 after its first line, the
	// count is those 3 plus this one, 4. Then 61001 and 200000 give 2.
	for (const auto& step : steps)
	{
		SCOPED_TRACE(step.nowMs);
		EXPECT_EQ(log.Note(step.address, step.nowMs), step.line);
	}
}

// Addresses past those remembered are counted together.
TEST(FcgiRefusalLog, AddressesPastTheTrackedOnesShareOneCount)
{
	FcgiRefusalLog log(60000);
	int told = 0;
	// The first kTracked addresses each get a first line; the 500 beyond share one count whose
	// first refusal is told once, so kTracked + 1 lines.
	for (uint32_t i = 0; i < FcgiRefusalLog::kTracked + 500; ++i)
		told += log.Note(0x0A000000u + i, 0).empty() ? 0 : 1;
	EXPECT_EQ(told, static_cast<int>(FcgiRefusalLog::kTracked) + 1);
	// The shared count's 499 quiet refusals plus this one make 500.
	EXPECT_EQ(log.Note(0x0B000000u, 60000), "Refused 500 more FastCGI connections from other addresses");
}
}  // namespace
