// Sessions by cookie: ids, idling out on the shared clock, making room, and ends that are told once.

#include <gtest/gtest.h>

#include "base/clock.h"
#include "quelo/session.h"
#include "testing_server.h"

namespace Quelo {
namespace {

using Testing::CountingLogin;

// Runs session tables and a lone session through their ends, with idle time under the tests'
// control. The table tests freeze the clock first and resume it last, because it is static state
// that outlives a test; in between, time moves only by Advance. The tests keep their own
// references to sessions, so they can still ask one whether it ended after the table has let it
// go. A login that counts its ends shows whether an end was told, and how often.
TEST(SessionTable, EndsIdleSessionsOnceAndTellsTheirLogin) {
  Platform::Clock::Freeze();
  SessionTable table(std::chrono::minutes(10), 8);
  const auto session = table.Create("127.0.0.1", nullptr);
  EXPECT_EQ(session->GetId().size(), 32U);
  EXPECT_EQ(session->GetId().find_first_not_of("0123456789abcdef"), std::string::npos);
  const auto login = Lindrel::MakeRef<CountingLogin>("root");
  session->SetAuthData(login.Get());
  EXPECT_TRUE(session->IsAuthenticated());

  Platform::Clock::Advance(std::chrono::minutes(9));
  EXPECT_EQ(table.Find(session->GetId()), session) << "a use keeps it";
  Platform::Clock::Advance(std::chrono::minutes(9));
  // This is 18 minutes after creation but 9 after the last Find, so the limit of 10 runs from the
  // last use.
  EXPECT_EQ(table.Find(session->GetId()), session);
  Platform::Clock::Advance(std::chrono::minutes(11));
  // Expire has not been called yet: Find itself must refuse and end a session idle for 11 minutes.
  EXPECT_EQ(table.Find(session->GetId()), nullptr);
  EXPECT_TRUE(session->IsEnded());
  EXPECT_EQ(login->ends.load(), 1);
  EXPECT_EQ(session->GetAuthData(), nullptr);

  const auto other = table.Create("127.0.0.1", nullptr);
  Platform::Clock::Advance(std::chrono::minutes(11));
  table.Expire();
  EXPECT_EQ(table.GetCount(), 0U);
  EXPECT_TRUE(other->IsEnded());
  // The table has ended this session already, and it never had a login, so the count stays at 1
  // from the first session.
  other->End();
  EXPECT_EQ(login->ends.load(), 1);
  Platform::Clock::Resume();
}

TEST(SessionTable, MakesRoomByEndingTheLongestIdle) {
  Platform::Clock::Freeze();
  SessionTable table(std::chrono::minutes(10), 2);
  const auto first = table.Create("", nullptr);
  Platform::Clock::Advance(std::chrono::seconds(1));
  const auto second = table.Create("", nullptr);
  Platform::Clock::Advance(std::chrono::seconds(1));
  ASSERT_NE(table.Find(first->GetId()), nullptr);  // now the second idled longest
  // The table is full at 2. The first was used just now and the second a second ago, so the second
  // goes.
  const auto third = table.Create("", nullptr);
  EXPECT_EQ(table.GetCount(), 2U);
  EXPECT_TRUE(second->IsEnded());
  EXPECT_FALSE(first->IsEnded());
  EXPECT_NE(table.Find(third->GetId()), nullptr);
  EXPECT_NE(first->GetId(), third->GetId());

  table.End(first->GetId());
  // Ending an id that is already gone must do nothing.
  table.End(first->GetId());
  EXPECT_TRUE(first->IsEnded());
  table.EndAll();
  EXPECT_TRUE(third->IsEnded());
  EXPECT_EQ(table.GetCount(), 0U);
  Platform::Clock::Resume();
}

TEST(SessionTable, APinnedSessionNeitherIdlesOutNorMakesRoom) {
  Platform::Clock::Freeze();
  SessionTable table(std::chrono::minutes(10), 2);
  const auto pinned = table.Create("", nullptr, true);
  Platform::Clock::Advance(std::chrono::minutes(11));
  table.Expire();
  EXPECT_EQ(table.Find(pinned->GetId()), pinned);
  Platform::Clock::Advance(std::chrono::minutes(11));
  const auto second = table.Create("", nullptr);
  // The pinned session has idled 11 minutes and the second none, yet the second must make room.
  const auto third = table.Create("", nullptr);
  EXPECT_FALSE(pinned->IsEnded());
  EXPECT_TRUE(second->IsEnded());
  EXPECT_EQ(table.Find(pinned->GetId()), pinned);
  EXPECT_NE(table.Find(third->GetId()), nullptr);
  // A pin does not hold against an explicit end.
  table.End(pinned->GetId());
  EXPECT_TRUE(pinned->IsEnded());
  Platform::Clock::Resume();
}

TEST(Session, ReplacingTheLoginLeavesItsEndToWhoeverTookIt) {
  const auto session = Lindrel::MakeRef<Lindrel::Session>("id", "::1", nullptr);
  const auto first = Lindrel::MakeRef<CountingLogin>("a");
  const auto second = Lindrel::MakeRef<CountingLogin>("b");
  session->SetAuthData(first.Get());
  session->SetAuthData(second.Get());
  const auto kept = Lindrel::MakeRef<CountingLogin>("object");
  session->SetObject("token", kept.Get());
  // The session tells the login it holds now and the object stored under a name; the replaced
  // login hears nothing.
  session->End();
  session->End();
  EXPECT_EQ(first->ends.load(), 0);
  EXPECT_EQ(second->ends.load(), 1);
  EXPECT_EQ(kept->ends.load(), 1);
  EXPECT_EQ(session->GetObject("token"), nullptr);
}

}  // namespace
}  // namespace Quelo
