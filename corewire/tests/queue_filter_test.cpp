/*
 * Unit tests for two corewire pieces. The first two tests check MessageQueue: how many important
 * and ordinary messages it accepts, and that it returns messages in put order as it is drained and
 * refilled. The rest check IpFilter: which lines of a block list it loads, that a range includes
 * its last address, and that loading a missing file fails.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "corewire/ip_filter.h"
#include "corewire/message_queue.h"

namespace rp::corewire {
namespace {

// Important puts stop at 2048 without calling the callback. Ordinary puts then fill the queue to
// 4086, and only the refusal after that produces a log entry.
TEST(CorewireQueue, ImportantMessagesStopAtHalfAndAllStopAt4086) {
  std::vector<std::string> log;
  // The callback gets a label and the current count, and each call appends one "label count" line
  // to log.
  MessageQueue q([&](const char* what, int count) { log.push_back(std::string(what) + " " + std::to_string(count)); });
  for (int i = 0; i < 2047; ++i) ASSERT_TRUE(q.Put("x", 1, 0, 0, true));
  EXPECT_TRUE(q.Put("x", 1, 0, 0, true));   // the 2048th
  EXPECT_FALSE(q.Put("x", 1, 0, 0, true));  // the 2049th
  EXPECT_TRUE(log.empty());
  while (q.Count() < 4086) ASSERT_TRUE(q.Put("y", 1, 0, 0, false));
  // The 4087th put is refused, and this is the only refusal that reaches the callback.
  EXPECT_FALSE(q.Put("z", 1, 0, 0, false));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "QUE FULL 4086");
  EXPECT_FALSE(q.Put("", 0, 0, 0, false));  // empty messages are never stored
}

// Each round puts 3000 numbered messages and then drains them all, so the queue is filled and
// emptied three times. The numbers 0 to 8999 must come back in order, each with the peer and value
// it was put with.
TEST(CorewireQueue, RingKeepsOrderAcrossTheWrap) {
  MessageQueue q;
  MessageQueue::Message m;
  int next = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3000; ++i) {
      std::string s = std::to_string(round * 3000 + i);
      ASSERT_TRUE(q.Put(s.data(), s.size(), 7, 9, false));
    }
    while (q.Take(m)) {
      ASSERT_EQ(m.data, std::to_string(next++));
      EXPECT_EQ(m.peer, 7u);
      EXPECT_EQ(m.value, 9u);
    }
  }
  EXPECT_EQ(next, 9000);
}

// Returns the address in network byte order, as inet_pton writes it. A string that does not parse
// leaves the zero-initialised value.
uint32_t Ip(const char* s) {
  in_addr a{};
  inet_pton(AF_INET, s, &a);
  return a.s_addr;
}

TEST(CorewireFilter, RangesIncludeTheirEndAndBadLinesAreSkipped) {
  IpFilter f;
  f.LoadText(
      "192.168.5.0/4\n"
      "10.0.0.0/256\r\n"
      "short\n"
      "300.1.1.1/5\n"
      "1.2.3.4/0\n"
      "1.2.3.4/257\n"
      "172.16.0.9/1\n");
  EXPECT_EQ(f.Size(), 3u);
  struct Case { const char* ip; bool blocked; } cases[] = {
      {"10.0.0.0", true},      {"10.0.0.200", true},   {"10.0.1.0", true},   {"10.0.1.1", false},
      {"9.255.255.255", false}, {"192.168.5.4", true}, {"192.168.5.5", false}, {"172.16.0.10", true},
      {"172.16.0.11", false},  {"1.2.3.4", false},     {"255.255.255.255", false}};
  for (auto& c : cases) EXPECT_EQ(f.Blocked(Ip(c.ip)), c.blocked) << c.ip;
}

TEST(CorewireFilter, MissingFileIsReported) {
  IpFilter f;
  EXPECT_FALSE(f.Load("/nonexistent/blocklist.txt"));
}

}  // namespace
}  // namespace rp::corewire
