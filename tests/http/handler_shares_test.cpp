// Which requests may take a handler: a client's share, the share all clients
// but the administrator have together, and the order waiting requests get in.
#include "http/handler_shares.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarnwell::http {
namespace {

const ClientKey PHONE{"192.0.2.10", false};
const ClientKey LAPTOP{"192.0.2.11", false};
const ClientKey TABLET{"192.0.2.12", false};
const ClientKey ADMIN{"local", true};

using Shares = HandlerShares<std::string>;

std::vector<std::string> release(Shares& shares, const ClientKey& key) {
  std::vector<std::string> runnable;
  shares.release(key, runnable);
  return runnable;
}

TEST(HandlerShares, AClientOverItsShareWaitsAndGetsInInArrivalOrder) {
  Shares shares(2, 10);
  EXPECT_TRUE(shares.admit(PHONE, "p1"));
  EXPECT_TRUE(shares.admit(PHONE, "p2"));
  EXPECT_FALSE(shares.admit(PHONE, "p3"));
  EXPECT_FALSE(shares.admit(PHONE, "p4"));
  EXPECT_TRUE(shares.admit(LAPTOP, "l1")) << "another client is not held up";
  EXPECT_EQ(shares.waiting(), 2u);

  EXPECT_EQ(release(shares, PHONE), std::vector<std::string>{"p3"});
  EXPECT_EQ(release(shares, LAPTOP), std::vector<std::string>{}) << "the laptop's end frees no phone share";
  EXPECT_EQ(release(shares, PHONE), std::vector<std::string>{"p4"});
  EXPECT_EQ(shares.waiting(), 0u);
  EXPECT_FALSE(shares.admit(PHONE, "p5")) << "p3 and p4 still run";
}

TEST(HandlerShares, TheAdministratorAlwaysFindsRoomAndIsNeverCounted) {
  Shares shares(4, 3);
  EXPECT_TRUE(shares.admit(PHONE, "p1"));
  EXPECT_TRUE(shares.admit(LAPTOP, "l1"));
  EXPECT_TRUE(shares.admit(TABLET, "t1"));
  EXPECT_FALSE(shares.admit(PHONE, "p2")) << "the others' share is used up";
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(shares.admit(ADMIN, "a"));
  EXPECT_EQ(shares.others_running(), 3);
  EXPECT_EQ(release(shares, ADMIN), std::vector<std::string>{});
}

TEST(HandlerShares, AFreedPlaceInTheOthersShareGoesToTheNextClientInTurn) {
  Shares shares(4, 2);
  ASSERT_TRUE(shares.admit(PHONE, "p1"));
  ASSERT_TRUE(shares.admit(PHONE, "p2"));
  EXPECT_FALSE(shares.admit(LAPTOP, "l1"));
  EXPECT_FALSE(shares.admit(TABLET, "t1"));
  EXPECT_FALSE(shares.admit(PHONE, "p3"));
  EXPECT_FALSE(shares.admit(LAPTOP, "l2"));
  // The phone has room of its own, but the laptop and the tablet waited
  // first: each freed place goes round, so the phone cannot keep them.
  EXPECT_EQ(release(shares, PHONE), std::vector<std::string>{"l1"});
  EXPECT_EQ(release(shares, PHONE), std::vector<std::string>{"t1"});
  EXPECT_EQ(release(shares, LAPTOP), std::vector<std::string>{"p3"});
  EXPECT_EQ(release(shares, TABLET), std::vector<std::string>{"l2"});
  EXPECT_EQ(shares.waiting(), 0u);
}

TEST(HandlerShares, EveryWaitingRequestOfManyClientsRunsOnceInTurn) {
  // One place for everyone: each request is named after its client, and
  // whichever got in ends next.
  Shares shares(1, 1);
  ASSERT_TRUE(shares.admit(PHONE, PHONE.name));
  for (int i = 0; i < 1000; ++i) {
    std::string name = "10.0.0." + std::to_string(i % 250);
    EXPECT_FALSE(shares.admit({name, false}, name));
  }
  EXPECT_EQ(shares.waiting(), 1000u);
  std::vector<std::string> order;
  std::string running = PHONE.name;
  for (;;) {
    auto next = release(shares, {running, false});
    if (next.empty()) break;
    ASSERT_EQ(next.size(), 1u);
    running = next.front();
    order.push_back(running);
  }
  ASSERT_EQ(order.size(), 1000u);
  EXPECT_EQ(shares.waiting(), 0u);
  EXPECT_EQ(shares.others_running(), 0);
  // Clients take turns rather than one client's queue draining first.
  for (std::size_t i = 0; i < 250; ++i) EXPECT_EQ(order[i], "10.0.0." + std::to_string(i));
}

TEST(HandlerShares, TakeWaitingHandsBackEveryWaitingRequestOnce) {
  Shares shares(1, 5);
  ASSERT_TRUE(shares.admit(PHONE, "p1"));
  EXPECT_FALSE(shares.admit(PHONE, "p2"));
  EXPECT_FALSE(shares.admit(PHONE, "p3"));
  auto all = shares.take_waiting();
  EXPECT_EQ(all, (std::vector<std::string>{"p2", "p3"}));
  EXPECT_EQ(shares.waiting(), 0u);
  EXPECT_EQ(release(shares, PHONE), std::vector<std::string>{});
  EXPECT_TRUE(shares.admit(PHONE, "p4"));
}

TEST(HandlerShares, AClientWaitsOnlyInAShortQueueAndAWithdrawnRequestNeverRuns) {
  Shares shares(1, 2, 2);
  ASSERT_TRUE(shares.may_admit(PHONE));
  ASSERT_TRUE(shares.admit(PHONE, "p1"));
  EXPECT_TRUE(shares.may_admit(PHONE));
  EXPECT_FALSE(shares.admit(PHONE, "p2"));
  EXPECT_FALSE(shares.admit(PHONE, "p3"));
  EXPECT_FALSE(shares.may_admit(PHONE)) << "its queue is full";
  EXPECT_TRUE(shares.may_admit(LAPTOP)) << "another client's is not";
  EXPECT_TRUE(shares.may_admit(ADMIN));

  // The oldest waited too long: taken out, it never runs, and makes room.
  EXPECT_TRUE(shares.withdraw(PHONE, "p2"));
  EXPECT_FALSE(shares.withdraw(PHONE, "p2")) << "once";
  EXPECT_EQ(shares.waiting(), 1u);
  EXPECT_TRUE(shares.may_admit(PHONE));
  EXPECT_EQ(release(shares, PHONE), std::vector<std::string>{"p3"});
  EXPECT_FALSE(shares.withdraw(PHONE, "p3")) << "it runs already";
  EXPECT_EQ(release(shares, PHONE), std::vector<std::string>{});
  EXPECT_EQ(shares.others_running(), 0);

  // A client whose every waiting request was taken out is let in as before.
  ASSERT_TRUE(shares.admit(PHONE, "p4"));
  EXPECT_FALSE(shares.admit(PHONE, "p5"));
  EXPECT_TRUE(shares.withdraw(PHONE, "p5"));
  EXPECT_EQ(release(shares, PHONE), std::vector<std::string>{});
  EXPECT_TRUE(shares.admit(PHONE, "p6"));

  // With the others' share used up, even a new client may only wait so long.
  Shares none_waits(1, 1, 0);
  ASSERT_TRUE(none_waits.admit(PHONE, "p1"));
  EXPECT_FALSE(none_waits.may_admit(LAPTOP));
}

}  // namespace
}  // namespace tarnwell::http
