// The session manager's memory with 100,000 sessions: what they take, and that
// the resident size falls again once they are gone. Out of the sanitizer
// passes: their allocators keep freed memory aside.
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/string_util.h"
#include "platform/clock.h"
#include "server/web/sessions/session_mgr.h"
#include "tests/load/load_env.h"
#include "tests/support/test_server.h"

TEST(SessionMemory, HundredThousandSessionsGiveTheirMemoryBackWhenRemoved)
{
	const int kSessions = 100000;
	CSessionMgr mgr(test_support::NewServer(), platform::SystemClock());
	// The ids are kept in one block made beforehand, so that they hold no
	// pages among the sessions' own.
	std::vector<char16_t> ids(static_cast<size_t>(kSessions) * CSessionMgr::kIdLength);
	const std::u16string ident = u"Mozilla/5.0 (X11; Linux x86_64) 127.0.0.1";
	const long before = load_test::ResidentKiB();
	for (int i = 0; i < kSessions; ++i)
	{
		const std::u16string id = mgr.CreateSession(u"user" + Utf8ToWide(std::to_string(i)), ident, false);
		ASSERT_EQ(id.size(), static_cast<size_t>(CSessionMgr::kIdLength));
		std::copy(id.begin(), id.end(), ids.begin() + static_cast<std::ptrdiff_t>(i) * CSessionMgr::kIdLength);
	}
	const long full = load_test::ResidentKiB();
	for (int i = 0; i < kSessions; ++i)
	{
		const char16_t* id = ids.data() + static_cast<size_t>(i) * CSessionMgr::kIdLength;
		ASSERT_TRUE(mgr.RemoveSession(std::u16string(id, CSessionMgr::kIdLength)));
	}
	const long after = load_test::ResidentKiB();
	const long grown = full - before;
	std::cout << "VmRSS " << before << " -> " << full << " -> " << after << " KiB, "
			  << grown * 1024 / kSessions << " bytes per session" << std::endl;
	EXPECT_EQ(mgr.SessionCount(), 0u);
	// Most of what the sessions took is back with the system.
	EXPECT_LT(after - before, grown / 4);
}
