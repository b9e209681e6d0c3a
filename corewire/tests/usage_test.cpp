/*
 * Tests the usage-reporting code: ParseUsageSettings reads key=value lines, ApplicationId applies
 * a mask over its text, and the identity helpers format addresses. UsageTable stores each recorded
 * event in a slot and passes the encoded record to its send callback. Its Housekeeping resends
 * unacknowledged records and frees slots. Fixture keeps every sent string so that At can read
 * fields at fixed offsets. Time is passed in as explicit millisecond values, so the timing checks
 * are deterministic.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corewire/usage.h"

namespace rp::corewire {
namespace {

// Copies sizeof(T) bytes from offset off with memcpy, so odd offsets such as 22 read without
// alignment trouble; off + sizeof(T) must stay within s.
template <class T>
T At(const std::string& s, size_t off) {
  T v;
  std::memcpy(&v, s.data() + off, sizeof v);
  return v;
}

TEST(CorewireUsage, SettingsFileLines) {
  // Keys match regardless of case and surrounding whitespace, values come back uppercased, text
  // from ';' on is dropped, and the unknown 'other' key is ignored.
  UsageSettings s = ParseUsageSettings(
      "  gridmoorusage_port =  4444\r\n"
      "\tGridmoorUsage_IPAddr= usage.example.net ; comment\n"
      "other=1\n"
      "GRIDMOORUSAGE_APPID=zarn2;x\n");
  EXPECT_EQ(s.port, 4444);
  EXPECT_EQ(s.address, "USAGE.EXAMPLE.NET");
  ASSERT_TRUE(s.hasMask);
  EXPECT_EQ(std::string(s.mask), "ZARN2");
  // Without a port line, port keeps -1.
  EXPECT_EQ(ParseUsageSettings("nothing here\n").port, -1);
}

TEST(CorewireUsage, MaskReplacesAllButQuestionMarks) {
  ApplicationId id;
  // A fresh id reads as 15 underscores ended by a zero byte at index 15.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(id.Bytes())), std::string(15, '_'));
  id.SetText("xyzw");
  UsageSettings s = ParseUsageSettings("GRIDMOORUSAGE_APPID=AB?\n");
  // The mask sets positions 0 and 1 to 'A' and 'B', keeps the text's 'z' where '?' stands, and
  // zeroes every byte past the mask, so 'xyzw' becomes 'A','B','z' followed by 13 zeros.
  id.SetMask(s.mask);
  const uint8_t* b = id.Bytes();
  EXPECT_EQ(b[0], 'A');
  EXPECT_EQ(b[1], 'B');
  EXPECT_EQ(b[2], 'z');
  for (int i = 3; i < 16; ++i) EXPECT_EQ(b[i], 0) << i;
  // b still points into id, so it shows the new text under the same mask: index 2 of '1234…' is
  // '3'.
  id.SetText("123456789012345678");  // the mask stays in force
  EXPECT_EQ(b[0], 'A');
  EXPECT_EQ(b[2], '3');
}

TEST(CorewireUsage, IdentitiesUseTheAddressAsStoredInMemory) {
  EXPECT_EQ(SessionIdentity(), std::string("00000000:0000") + std::string(3, '\0'));
  // 10.0.0.1 in network order reads as 0x0100000a on this machine.
  EXPECT_EQ(AddressIdentity(0x0100000a, 0x0f22).substr(0, 13), "0100000a:0f22");
}

// sent collects each record the table emits; app is 'APP' zero-padded to 16 bytes and who is a
// 13-character identity.
struct Fixture {
  std::vector<std::string> sent;
  UsageTable table{[this](const std::string& s) { sent.push_back(s); }};
  uint8_t app[16] = {'A', 'P', 'P'};
  char who[16] = "0100000a:0f22";
};

TEST(CorewireUsage, JoinThenLeaveAccumulatesIntoOneSlot) {
  Fixture f;
  // Both calls use the same identity, so the leave reuses the join's slot.
  f.table.Record(f.who, kKindJoined, 0, 0, 0, 0x0100000a, f.app, 3874, 1000);
  f.table.Record(f.who, kKindLeft, 20, 5, 7, 0x0100000a, f.app, 3874, 2000);
  int inUse = 0;
  for (auto& s : f.table.Slots()) inUse += s.inUse;
  EXPECT_EQ(inUse, 1);
  ASSERT_EQ(f.sent.size(), 2u);
  const std::string& r = f.sent[1];
  // Fields read below: identity at 0, time at 16, a 16-bit 1 at 20, 0x11 at 22, the 3874, 7, 20
  // and 5 arguments at 24, 26, 44 and 46, the application id at 28 and the address at 48.
  ASSERT_EQ(r.size(), kUsageRecordSize);
  EXPECT_EQ(std::string(r.data(), 13), "0100000a:0f22");
  EXPECT_EQ(At<uint32_t>(r, 16), 2000u);
  EXPECT_EQ(At<uint16_t>(r, 20), 1);
  EXPECT_EQ(At<uint16_t>(r, 22), 0x11);
  EXPECT_EQ(At<uint16_t>(r, 24), 3874);
  EXPECT_EQ(At<uint16_t>(r, 26), 7);
  EXPECT_EQ(std::string(r.data() + 28, 3), "APP");
  EXPECT_EQ(At<uint16_t>(r, 44), 20);
  EXPECT_EQ(At<uint16_t>(r, 46), 5);
  EXPECT_EQ(At<uint32_t>(r, 48), 0x0100000au);
}

TEST(CorewireUsage, UnacknowledgedRecordIsResentSixtyTimesThenForgotten) {
  Fixture f;
  // A resend needs more than 15000 ms since the last send. The call at 15000 sends nothing, each
  // of the next 60 resends once (1 + 60 = 61), and the one after that frees the slot without
  // sending.
  f.table.Record(f.who, kKindJoined, 0, 0, 0, 1, f.app, 1, 0);
  uint32_t now = 0;
  f.table.Housekeeping(now += 15000, 1);  // not yet more than 15 s
  EXPECT_EQ(f.sent.size(), 1u);
  for (int i = 0; i < 60; ++i) f.table.Housekeeping(now += 15001, 1);
  EXPECT_EQ(f.sent.size(), 61u);
  EXPECT_EQ(f.table.Slots()[0].inUse, 1);
  f.table.Housekeeping(now += 15001, 1);
  EXPECT_EQ(f.sent.size(), 61u);
  EXPECT_EQ(f.table.Slots()[0].inUse, 0);
}

TEST(CorewireUsage, AcknowledgementAnswersAndFreesAfterTwoMinutes) {
  Fixture f;
  f.table.Record(f.who, kKindJoined, 0, 0, 0, 1, f.app, 1, 500);
  // Both identity and record time must match; 499 is not the recorded 500.
  EXPECT_FALSE(f.table.Acknowledge(f.who, 499, 77, 600));  // other record time
  ASSERT_TRUE(f.table.Acknowledge(f.who, 500, 77, 600));
  ASSERT_EQ(f.sent.size(), 2u);
  const std::string& a = f.sent[1];
  // The answer is 28 bytes: record time at 16, a 16-bit 3 at 20, the kind at 22 and the 77
  // argument at 24.
  ASSERT_EQ(a.size(), 28u);
  EXPECT_EQ(At<uint32_t>(a, 16), 500u);
  EXPECT_EQ(At<uint16_t>(a, 20), 3);
  EXPECT_EQ(At<uint16_t>(a, 22), kKindJoined);
  EXPECT_EQ(At<uint32_t>(a, 24), 77u);
  // The freeing needs more than 120000 ms after the acknowledgement at 600: 120600 keeps the slot,
  // 120601 frees it.
  f.table.Housekeeping(600 + 120000, 1);
  EXPECT_EQ(f.table.Slots()[0].inUse, 1);
  f.table.Housekeeping(600 + 120001, 1);
  EXPECT_EQ(f.table.Slots()[0].inUse, 0);
  EXPECT_EQ(f.sent.size(), 2u);  // acknowledged records are not resent
}

TEST(CorewireUsage, TableGrowsBy32WhenFull) {
  Fixture f;
  for (int i = 0; i < 129; ++i) {
    char id[16] = {};
    std::snprintf(id, sizeof id, "p%d", i);
    f.table.Record(id, kKindJoined, 0, 0, 0, 1, f.app, 1, 0);
  }
  // 129 distinct identities need a 129th slot, and growth in steps of 32 ends at 160 slots.
  EXPECT_EQ(f.table.Slots().size(), 160u);
}

}  // namespace
}  // namespace rp::corewire
