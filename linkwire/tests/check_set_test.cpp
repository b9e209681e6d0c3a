// The check set: registration per game, start and tick errors logged per check, the filter chain
// and the entry-point integrity.
#include <gtest/gtest.h>

#include <stdexcept>

#include "linkwire/check_set.h"

namespace rp::linkwire {
namespace {

// The check callbacks capture nothing, so they record what ran in this global, which the test
// clears first.
std::vector<std::string> g_calls;

// snprintf truncates the name to the record's text field.
TCheckRecord Record(const char* name, uint8_t games) {
  TCheckRecord r;
  std::snprintf(r.text, sizeof r.text, "%s", name);
  r.games = games;
  return r;
}

TEST(CheckSet, DrivesTheChecksOfOneGameInOrderAndLogsTheirErrors) {
  std::vector<std::string> log;
  TCheckSet set([&](int, const std::string& text) { log.push_back(text); });
  g_calls.clear();
  TCheckRecord a = Record("a", kGameBitZarn2 | kGameBitRedknife);
  a.Start = [](TCheckRecord* r, int32_t i, TCheckConfig*) { g_calls.push_back(std::string("start ") + r->text + std::to_string(i)); };
  a.Tick = [](TCheckRecord*, int32_t) { throw std::runtime_error("tick failed"); };
  a.PostFilter = [](TCheckRecord*, int32_t, char* buffer, int32_t) {
    buffer[0] = 'X';
    return true;
  };
  TCheckRecord b = Record("b", kGameBitZarn2);
  b.Start = [](TCheckRecord*, int32_t, TCheckConfig*) { throw std::runtime_error("no archive"); };
  b.Tick = [](TCheckRecord*, int32_t) { g_calls.push_back("tick b"); };
  b.PostFilter = [](TCheckRecord*, int32_t, char*, int32_t) {
    g_calls.push_back("filter b");
    return true;
  };
  b.OnMessage = [](TCheckRecord*, int32_t) { g_calls.push_back("message b"); };
  set.Register(a);
  set.Register(b);
  // Counts are per game index: index 0 holds both checks, 1 holds none, and 2 holds only a, as the
  // game bits set above require.
  EXPECT_EQ(set.Count(0), 2u);
  EXPECT_EQ(set.Count(1), 0u);
  EXPECT_EQ(set.Count(2), 1u);

  char buffer[8] = "post";
  // Before StartAll, messages, ticks and the filter chain do nothing, and FilterAll reports false.
  set.MessageAll(0);
  set.TickAll(0);
  EXPECT_FALSE(set.FilterAll(0, buffer, sizeof buffer));
  EXPECT_TRUE(g_calls.empty()) << "nothing runs before the first start";

  TCheckConfig config;
  set.StartAll(0, &config);
  EXPECT_TRUE(set.Started());
  ASSERT_EQ(log.size(), 1u);
  // b's start failure is logged with its registration index 1, and it does not stop a from
  // starting.
  EXPECT_EQ(log[0], "AI(1): no archive");
  set.TickAll(0);
  // a's tick throws, yet b still ticks, so one failing check does not stop the others.
  EXPECT_EQ(log.back(), "APL(0): tick failed");
  EXPECT_TRUE(set.FilterAll(0, buffer, sizeof buffer));
  EXPECT_EQ(buffer[0], 'X');
  set.MessageAll(0);
  // b ticks and receives messages even though its start failed.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"start a0", "tick b", "message b"}))
      << "the filter chain stops at the first check that changed the buffer";
  EXPECT_TRUE(set.EntryPointsUnchanged());
}

}  // namespace
}  // namespace rp::linkwire
