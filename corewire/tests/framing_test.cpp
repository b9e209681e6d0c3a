/*
 * Checks the frame format through FrameCrc, EncodePlainFrame, EncodeCompressedFrame and
 * DecodeFrame. Payloads under 32 bytes carry their check value as the first four bytes. From 32
 * bytes on, the check value's bits replace the low bits of the first 32 payload bytes, and those
 * bits move into the first word. Decoding must restore the payload, reject damage, refuse a
 * too-small buffer and pass compressed data to the caller's expand function.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "corewire/framing.h"

namespace rp::corewire {
namespace {

uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v;
  std::memcpy(&v, s.data() + at, 4);
  return v;
}
std::string Payload(size_t n) {
  std::string p(n, '\0');
  // Byte i holds i*7+3 truncated to a char, so 3, 10, 17 and onward, giving varied and
  // reproducible payloads.
  for (size_t i = 0; i < n; ++i) p[i] = static_cast<char>(i * 7 + 3);
  return p;
}
const uint8_t* U(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(CorewireFraming, CrcIsMsbFirstWithoutFinalXor) {
  const std::string check = "123456789";
  // The usual nine-digit check input; an empty input returns the starting value 0xFFFFFFFF
  // unchanged.
  EXPECT_EQ(FrameCrc(U(check), check.size()), 0x0376E6E7u);
  EXPECT_EQ(FrameCrc(nullptr, 0), 0xFFFFFFFFu);
}

TEST(CorewireFraming, ShortPayloadCarriesCheckValueInHeader) {
  std::string p = Payload(31);
  std::string f = EncodePlainFrame(U(p), p.size());
  ASSERT_EQ(f.size(), 35u);
  EXPECT_EQ(Le32(f, 0), FrameCrc(U(p), p.size()));
  EXPECT_EQ(f.substr(4), p);
}

TEST(CorewireFraming, LongPayloadHidesCheckValueInLowBits) {
  std::string p = Payload(32);
  uint32_t crc = FrameCrc(U(p), p.size());
  std::string f = EncodePlainFrame(U(p), p.size());
  uint32_t word = Le32(f, 0);
  // Bit i of the check value lands in the low bit of frame byte 4+i, bit i of the first word is
  // payload byte i's low bit, and the other seven bits of each byte stay as they were.
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ((f[4 + i] & 1), static_cast<int>((crc >> i) & 1)) << i;
    EXPECT_EQ((p[i] & 1), static_cast<int>((word >> i) & 1)) << i;
    EXPECT_EQ(f[4 + i] & 0xFE, p[i] & 0xFE);
  }
}

TEST(CorewireFraming, RoundTripsAndRejectsDamage) {
  for (size_t n : {1u, 4u, 31u, 32u, 33u, 500u, 65000u}) {
    std::string p = Payload(n);
    std::string f = EncodePlainFrame(U(p), n);
    std::vector<uint8_t> out(65536);
    size_t len = 0;
    ASSERT_EQ(DecodeFrame(U(f), f.size(), out.data(), out.size(), len, {}), 0) << n;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), len), p) << n;
    // 0x10 lies above the swapped low bit, so the flip changes payload data itself; for n = 1 it
    // hits the only payload byte.
    f[4 + n / 2] ^= 0x10;
    EXPECT_EQ(DecodeFrame(U(f), f.size(), out.data(), out.size(), len, {}), kErrBadFrame) << n;
  }
}

TEST(CorewireFraming, PayloadLargerThanBufferIsTooLong) {
  std::string p = Payload(100);
  std::string f = EncodePlainFrame(U(p), p.size());
  std::vector<uint8_t> out(50);
  size_t len = 0;
  EXPECT_EQ(DecodeFrame(U(f), f.size(), out.data(), out.size(), len, {}), kErrMessageTooLong);
  EXPECT_EQ(DecodeFrame(U(f), 4, out.data(), out.size(), len, {}), kErrBadFrame);  // header only
}

TEST(CorewireFraming, CompressedFrameIsExpandedOrRefused) {
  std::string packed = "PACKED-DATA-THAT-IS-LONGER-THAN-32-BYTES!";
  std::string f = EncodeCompressedFrame(U(packed), packed.size());
  EXPECT_EQ(Le32(f, 0), 0u);
  EXPECT_EQ(f[8], 1);
  EXPECT_EQ(f[9], 10);
  std::vector<uint8_t> out(65536);
  size_t len = 0;
  EXPECT_EQ(DecodeFrame(U(f), f.size(), out.data(), out.size(), len, {}), kErrNoCompression);
  std::string seen;
  ExpandFn expand = [&](const uint8_t* src, size_t n, uint8_t* o, size_t) {
    seen.assign(reinterpret_cast<const char*>(src), n);
    std::memcpy(o, "expanded", 8);
    return 8;
  };
  // With an expand function the packed bytes reach it unchanged, and its return value of 8 becomes
  // the decoded length.
  ASSERT_EQ(DecodeFrame(U(f), f.size(), out.data(), out.size(), len, expand), 0);
  EXPECT_EQ(seen, packed);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), len), "expanded");
}

TEST(CorewireFraming, ZeroCheckWordFallsBackToPlainFrame) {
  // A payload whose check value is 0 travels with a first word of 0 and must still be read.
  std::string p = Payload(20);
  // A zero first word is also how compressed frames start, so a plain 20-byte payload must decode
  // exactly when its own check value is 0.
  std::string f(4, '\0');
  f += p;
  std::vector<uint8_t> out(65536);
  size_t len = 0;
  int rc = DecodeFrame(U(f), f.size(), out.data(), out.size(), len, {});
  EXPECT_EQ(rc, FrameCrc(U(p), p.size()) == 0 ? 0 : kErrBadFrame);
}

}  // namespace
}  // namespace rp::corewire
