/*
 * Pins the wire layout of EncodeChatDatagram and DecodeChatDatagram. The layout is a 52-byte
 * little-endian header whose first four bytes hold the total size and which carries a NUL-padded
 * 32-byte name field at offset 20, followed by the text and a closing NUL. Decoding refuses
 * anything shorter than the header and reads strings up to a NUL or the end of their field.
 */
#include <gtest/gtest.h>

#include "parley/chat_datagram.h"

namespace rp {
namespace {

TEST(ChatDatagram, EncodesTheHeaderLittleEndianWithSizeAndNul) {
  ChatDatagram d;
  d.kind = ckStatus;
  d.sequence = 7;
  d.channelId = 3;
  d.userId = -1;
  d.userName = "alice";
  d.text = "hi";
  std::string b = EncodeChatDatagram(d);
  ASSERT_EQ(b.size(), 55u);
  EXPECT_EQ(std::string(b.data(), 4), std::string("\x37\0\0\0", 4));   // 52 + 2 + 1
  EXPECT_EQ(std::string(b.data() + 4, 4), std::string("\x00\x01\0\0", 4));
  // userId -1 is stored at offset 16 in two's complement, as four 0xff bytes.
  EXPECT_EQ(std::string(b.data() + 16, 4), std::string("\xff\xff\xff\xff", 4));
  EXPECT_EQ(std::string(b.data() + 20, 6), std::string("alice\0", 6));
  EXPECT_EQ(std::string(b.data() + 52, 3), std::string("hi\0", 3));

  auto back = DecodeChatDatagram(b);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->kind, ckStatus);
  EXPECT_EQ(back->sequence, 7);
  EXPECT_EQ(back->channelId, 3);
  EXPECT_EQ(back->userId, -1);
  EXPECT_EQ(back->userName, "alice");
  EXPECT_EQ(back->text, "hi");
}

TEST(ChatDatagram, EmptyTextHasSize53AndLongNamesKeepTheirNul) {
  ChatDatagram d;
  d.userName = std::string(40, 'n');
  std::string b = EncodeChatDatagram(d);
  // 52 header bytes plus the closing NUL of the empty text.
  EXPECT_EQ(b.size(), 53u);
  // A 40-character name is cut to 31 characters, so the last byte of the name field stays NUL.
  EXPECT_EQ(b[51], '\0');
  EXPECT_EQ(DecodeChatDatagram(b)->userName, std::string(31, 'n'));
}

TEST(ChatDatagram, DecodingIgnoresShortDatagramsAndReadsUpToTheNul) {
  EXPECT_FALSE(DecodeChatDatagram(std::string(51, '\0')));
  std::string b(52, '\0');
  // A name filling all 32 bytes without a NUL is still accepted and read whole.
  b.replace(20, 32, std::string(32, 'x'));  // a full name field without NUL
  b += "text\0garbage";
  b.push_back('\0');
  auto d = DecodeChatDatagram(b);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->userName, std::string(32, 'x'));
  EXPECT_EQ(d->text, "text");
  b.resize(52);
  b += "unterminated";
  // Text with no closing NUL is read to the end of the datagram.
  EXPECT_EQ(DecodeChatDatagram(b)->text, "unterminated");
}

}  // namespace
}  // namespace rp
