// The cheat-blocker message unit: cipher against independently computed vectors, tail blocks,
// Base64, stamps, the envelope at the hour edges, damaged datagrams and the payloads.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "shared/unitCBOSPacketIntf.h"

namespace rp {
namespace {

// One cipher case: the key text in the "stamp!version" form that KeyOf splits, a plaintext, the
// exact ciphertext expected, and wrong ciphertexts that the result must differ from.
struct CipherVector {
  std::string keyText;
  std::string plain;
  std::string cipher;
  std::vector<std::string> misreadings;  // stock, running halves, unchained schedule, big-endian
};

// A function-local static, so the included table is built once, on first use, and shared by every
// test that reads it.
const std::vector<CipherVector>& Vectors() {
  static const std::vector<CipherVector> vectors = {
#include "cbos_vectors.inc"
  };
  return vectors;
}

// Splits at the first '!' into the two parts of CBOSMessageKey. With no '!' the search gives npos,
// substr(0, npos) keeps the whole text, and npos + 1 wraps to 0, so both parts would be the whole
// text.
TCBOSKey KeyOf(const std::string& keyText) {
  const size_t bang = keyText.find('!');
  return CBOSMessageKey(keyText.substr(0, bang), keyText.substr(bang + 1));
}

// Uppercase two-digit hex per byte, separated by spaces, with the trailing space dropped. For
// example, "\x01\xAB" gives "01 AB" and empty input gives "". Failure messages then show bytes
// readably.
std::string Hex(std::string_view data) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
    out += ' ';
  }
  if (!out.empty()) out.pop_back();
  return out;
}

// 2024-05-06 10:59:59 UTC and neighbours.
constexpr std::time_t kBeforeEleven = 1714993199;

// Both callables return fixed values, so the stamp and the tick count written into a datagram do
// not depend on the real clock.
TCBOSClock FixedClock(std::time_t utc, uint32_t tick = 4242) {
  return {[utc] { return utc; }, [tick] { return tick; }};
}

// Only the first block is compared. An 8-byte plaintext yields 16 bytes because a tail block is
// always appended, as the tail-block test shows.
TEST(CBOSCipher, AnchorKeyEnciphersABCDEFGHToThePublishedBlock) {
  const std::string cipher = CBOSEncipher(KeyOf("2024-05-06 11!3.1.6.4434"), "ABCDEFGH");
  ASSERT_EQ(cipher.size(), 16u);
  EXPECT_EQ(Hex(cipher.substr(0, 8)), "29 47 26 D8 2B 7E 42 5D");
}

// Each case must match exactly, differ from every misreading, and decipher back to its plaintext.
// SCOPED_TRACE names the key and plaintext of a failing case.
TEST(CBOSCipher, MatchesTheIndependentVectorsAndNoneOfTheMisreadings) {
  for (const auto& v : Vectors()) {
    SCOPED_TRACE(v.keyText + " / " + Hex(v.plain));
    const TCBOSKey key = KeyOf(v.keyText);
    const std::string cipher = CBOSEncipher(key, v.plain);
    EXPECT_EQ(Hex(cipher), Hex(v.cipher));
    for (const auto& wrong : v.misreadings) EXPECT_NE(cipher, wrong);
    std::string plain;
    ASSERT_TRUE(CBOSDecipher(key, cipher, plain));
    EXPECT_EQ(plain, v.plain);
  }
}

// The ciphers built with and without the second argument must give the same block. A second
// EncipherBlock on the same block must restore the input, so enciphering is its own inverse here.
// The block holds 0 and 255 to cover both byte extremes.
TEST(CBOSCipher, TheSBoxPhaseChangesNoBlockAndEncipheringTwiceGivesTheBlockBack) {
  const TCBOSKey key = KeyOf("2026-12-13 01!3.1.6.0");
  const TCBOSCipher quick(key), full(key, true);
  uint8_t a[8] = {'R', 'a', 'l', 'l', 'y', 0, 1, 255}, b[8];
  std::memcpy(b, a, 8);
  quick.EncipherBlock(a);
  full.EncipherBlock(b);
  EXPECT_EQ(0, std::memcmp(a, b, 8));
  quick.EncipherBlock(a);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(a), 8), std::string("Rally\0\1\xFF", 8));
  full.DecipherBlock(b);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 8), std::string("Rally\0\1\xFF", 8));
}

// The sealed size is 8 * (length / 8 + 1): 0 -> 8, 7 -> 8, 8 -> 16, 16 -> 24. The last deciphered
// block's final byte holds length % 8, so 7 gives 7 and 8 gives 0.
TEST(CBOSCipher, TailBlockCarriesTheCountOfTheRemainingBytes) {
  const TCBOSKey key = KeyOf("2024-05-06 11!3.1.6.4434");
  const TCBOSCipher cipher(key);
  for (const size_t length : {0u, 7u, 8u, 16u}) {
    SCOPED_TRACE(length);
    const std::string plain(length, 'x');
    std::string sealed = CBOSEncipher(key, plain);
    ASSERT_EQ(sealed.size(), 8 * (length / 8 + 1));
    auto* last = reinterpret_cast<uint8_t*>(sealed.data() + sealed.size() - 8);
    cipher.DecipherBlock(last);
    EXPECT_EQ(last[7], length % 8);
    std::string back;
    ASSERT_TRUE(CBOSDecipher(key, CBOSEncipher(key, plain), back));
    EXPECT_EQ(back, plain);
  }
}

TEST(CBOSCipher, DecipherRefusesEmptyRaggedAndOvercountedCiphertexts) {
  const TCBOSKey key = KeyOf("2024-05-06 11!3.1.6.4434");
  std::string plain = "untouched";
  EXPECT_FALSE(CBOSDecipher(key, "", plain));
  EXPECT_FALSE(CBOSDecipher(key, std::string(12, 'a'), plain));
  uint8_t block[8] = {0, 0, 0, 0, 0, 0, 0, 8};
  TCBOSCipher(key).EncipherBlock(block);
  EXPECT_FALSE(CBOSDecipher(key, std::string(reinterpret_cast<char*>(block), 8), plain));
  EXPECT_EQ(plain, "untouched");
}

// The cases cover each padding length: 1 byte gives two '=', 2 bytes give one, and 3 bytes give
// none. The last case adds high bytes and a NUL.
TEST(CBOSBase64, EncodesAndDecodesTheStandardVectors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
      {std::string("\xFF\xFE\x00", 3), "//4A"}};
  for (const auto& [data, text] : cases) {
    EXPECT_EQ(Base64Encode(data), text);
    std::string back;
    ASSERT_TRUE(Base64Decode(text, back)) << text;
    EXPECT_EQ(back, data);
  }
}

// Refused: missing or partial padding, too much padding, a newline, a space, nonzero leftover bits
// ("Zh==" and "Zm9=" leave low bits set), data after padding, leading '=', a non-alphabet '*', an
// embedded NUL and non-ASCII bytes.
TEST(CBOSBase64, StrictDecodingRefusesEverythingElse) {
  for (const std::string& bad : std::vector<std::string>{"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9v", "Zh==", "Zm9=", "Zg==Zg==", "=Zg=", "Zm9*",
                                std::string("Zm\0v", 4), "Zm9v\xC3\xA9" "AA"}) {
    std::string out;
    EXPECT_FALSE(Base64Decode(bad, out)) << Hex(bad);
  }
}

// The stamp keeps the UTC date and hour and drops minutes and seconds, so the last second of an
// hour still stamps that hour.
TEST(CBOSEnvelope, StampAndKeyFollowTheTextForm) {
  EXPECT_EQ(CBOSStamp(kBeforeEleven), "2024-05-06 10");
  EXPECT_EQ(CBOSStamp(946684799), "1999-12-31 23");
  EXPECT_EQ(Hex(std::string(reinterpret_cast<const char*>(CBOSMessageKey("a", "b").data()), 16)),
            "DA 9A 1E 3D 79 5F 56 17 B5 D2 8D 29 DC 73 E7 28");  // MD5("a!b")
}

// The datagram is two head bytes, the version, '!' and the Base64 ciphertext, so 13 = 2 + 10 + 1
// for this version. The plaintext is "CB!", the stamp, '!', the tick, '!' and the payload, keyed
// by the sender's hour stamp and the version.
TEST(CBOSEnvelope, EncodeWritesTheHeadVersionAndBase64) {
  const std::string datagram = EncodeMessage("3.1.6.4434", "\x01\x01payload", FixedClock(kBeforeEleven, 77));
  ASSERT_EQ(datagram.substr(0, 13), "\x03\x03" "3.1.6.4434!");
  std::string cipher, plain;
  ASSERT_TRUE(Base64Decode(datagram.substr(13), cipher));
  ASSERT_TRUE(CBOSDecipher(CBOSMessageKey("2024-05-06 10", "3.1.6.4434"), cipher, plain));
  EXPECT_EQ(plain, "CB!2024-05-06 10!77!\x01\x01payload");
}

// '!' ends the version in the datagram, so a version containing one, or an empty version, cannot
// be written and throws ECBOSPacket.
TEST(CBOSEnvelope, EncodeRefusesAVersionWithABangOrNone) {
  EXPECT_THROW(EncodeMessage("3.1!6", "x", FixedClock(kBeforeEleven)), ECBOSPacket);
  EXPECT_THROW(EncodeMessage("", "x", FixedClock(kBeforeEleven)), ECBOSPacket);
}

// A gap of 2 s across an hour edge passes in either direction, but 3602 s, more than an hour, is
// Bad. The last two cases cross the edge into a new year. The version is reported even for Bad
// datagrams.
TEST(CBOSEnvelope, DecodeAcceptsTheNeighbouringHoursOnly) {
  struct Case {
    std::time_t sent, received;
    TCBOSStatus status;
  };
  const std::time_t newYear = 1767225599;  // 2025-12-31 23:59:59
  for (const Case& c : std::vector<Case>{{kBeforeEleven, kBeforeEleven, TCBOSStatus::Ok},
                                         {kBeforeEleven, kBeforeEleven + 2, TCBOSStatus::Ok},
                                         {kBeforeEleven + 2, kBeforeEleven, TCBOSStatus::Ok},
                                         {kBeforeEleven, kBeforeEleven + 3602, TCBOSStatus::Bad},
                                         {kBeforeEleven + 3602, kBeforeEleven, TCBOSStatus::Bad},
                                         {newYear, newYear + 2, TCBOSStatus::Ok},
                                         {newYear + 2, newYear, TCBOSStatus::Ok}}) {
    SCOPED_TRACE(std::to_string(c.sent) + " -> " + std::to_string(c.received));
    // The two bytes 01 02 mark a detection report, and the decoded payload holds only the bytes
    // after them.
    const std::string datagram = EncodeMessage("3.1.6.1", "\x01\x02" "report", FixedClock(c.sent, 99));
    const TCBOSDecoded decoded = DecodeMessage(datagram, FixedClock(c.received));
    EXPECT_EQ(decoded.status, c.status);
    EXPECT_EQ(decoded.version, "3.1.6.1");
    if (c.status == TCBOSStatus::Ok) {
      EXPECT_EQ(decoded.kind, TCBOSKind::DetectionReport);
      EXPECT_EQ(decoded.payload, "report");
      EXPECT_EQ(decoded.tickCount, 99u);
    }
  }
}

// 01 01 is a heartbeat and 01 02 a report. Any other pair is Unknown with the rest kept. Payloads
// shorter than two bytes are Unknown with an empty rest.
TEST(CBOSEnvelope, KindComesFromTheFirstTwoPayloadBytes) {
  const struct {
    std::string payload;
    TCBOSKind kind;
    std::string rest;
  } cases[] = {{"\x01\x01hb", TCBOSKind::Heartbeat, "hb"},
               {"\x01\x02rp", TCBOSKind::DetectionReport, "rp"},
               {"\x01\x03zz", TCBOSKind::Unknown, "zz"},
               {"\x01", TCBOSKind::Unknown, ""},
               {"", TCBOSKind::Unknown, ""}};
  for (const auto& c : cases) {
    const TCBOSDecoded d = DecodeMessage(EncodeMessage("3.1.6.0", c.payload, FixedClock(kBeforeEleven)),
                                         FixedClock(kBeforeEleven));
    EXPECT_EQ(d.status, TCBOSStatus::Ok) << Hex(c.payload);
    EXPECT_EQ(d.kind, c.kind) << Hex(c.payload);
    EXPECT_EQ(d.payload, c.rest) << Hex(c.payload);
  }
}

// A datagram whose ciphertext holds any plaintext, sealed with the right key for the hour.
std::string Sealed(std::string_view plain, const std::string& version = "3.1.6.0") {
  // The head and Base64 are built by hand rather than with EncodeMessage, so the plaintext need
  // not follow the "CB!stamp!tick!" form. The key is fixed to the hour kBeforeEleven falls in.
  return "\x03\x03" + version + "!" + Base64Encode(CBOSEncipher(CBOSMessageKey("2024-05-06 10", version), plain));
}

// NotEnciphered is expected when the head, the '!' or the version is missing. Bad is expected once
// those parse but the Base64, block size, count, marker, stamp, tick end, keying version or
// content fails.
TEST(CBOSEnvelope, DamagedDatagramsGetTheirStatus) {
  const TCBOSKey key = CBOSMessageKey("2024-05-06 10", "3.1.6.0");
  // Enciphered with the right key, so only the count byte 9 is wrong.
  uint8_t overcount[8] = {'C', 'B', '!', 0, 0, 0, 0, 9};
  TCBOSCipher(key).EncipherBlock(overcount);
  std::string good = EncodeMessage("3.1.6.0", "\x01\x01x", FixedClock(kBeforeEleven));
  std::string flipped = good;
  flipped[12] = flipped[12] == 'A' ? 'B' : 'A';
  const struct {
    std::string name, datagram;
    TCBOSStatus status;
  } cases[] = {
      {"empty", "", TCBOSStatus::NotEnciphered},
      {"head only", "\x03\x03", TCBOSStatus::NotEnciphered},
      {"wrong head", "\x03\x04" "3.1!AAAAAAAAAAA=", TCBOSStatus::NotEnciphered},
      {"no bang", "\x03\x03" "3.1.6.0", TCBOSStatus::NotEnciphered},
      {"no version", "\x03\x03!" + good.substr(10), TCBOSStatus::NotEnciphered},
      {"plain text", "hello world", TCBOSStatus::NotEnciphered},
      {"bad base64", "\x03\x03" "3.1.6.0!@@@@", TCBOSStatus::Bad},
      {"no ciphertext", "\x03\x03" "3.1.6.0!", TCBOSStatus::Bad},
      {"ragged ciphertext", "\x03\x03" "3.1.6.0!" + Base64Encode("12345"), TCBOSStatus::Bad},
      {"count above 7", "\x03\x03" "3.1.6.0!" + Base64Encode(std::string(reinterpret_cast<char*>(overcount), 8)),
       TCBOSStatus::Bad},
      {"no marker", Sealed("XX!2024-05-06 10!1!\x01\x01x"), TCBOSStatus::Bad},
      {"wrong stamp", Sealed("CB!2024-05-06 11!1!\x01\x01x"), TCBOSStatus::Bad},
      {"no stamp end", Sealed("CB!2024-05-06 10"), TCBOSStatus::Bad},
      {"no tick end", Sealed("CB!2024-05-06 10!123"), TCBOSStatus::Bad},
      {"other version", "\x03\x03" "3.1.6.9" + good.substr(9), TCBOSStatus::Bad},
      {"flipped byte", flipped, TCBOSStatus::Bad},
      {"good", good, TCBOSStatus::Ok},
  };
  for (const auto& c : cases) {
    const TCBOSDecoded d = DecodeMessage(c.datagram, FixedClock(kBeforeEleven));
    EXPECT_EQ(d.status, c.status) << c.name;
    // A refused datagram must never hand out any payload.
    if (c.status != TCBOSStatus::Ok) {
      EXPECT_TRUE(d.payload.empty()) << c.name;
    }
  }
}

// The seed is fixed for repeatable runs. Every third input is random bytes, and when i is also odd
// a valid head and a one-character version are prepended. The rest are prefixes of a good datagram
// with one byte overwritten.
TEST(CBOSEnvelope, RandomAndMutatedDatagramsNeverBreakTheDecoder) {
  std::mt19937 random(17);
  const std::string good = EncodeMessage("3.1.6.0", "\x01\x01name\tgm=0", FixedClock(kBeforeEleven));
  int ok = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string datagram;
    if (i % 3 == 0) {
      datagram.resize(random() % 64);
      for (char& c : datagram) c = char(random());
      if (i % 2) datagram.insert(0, "\x03\x03" "v!");
    } else {
      datagram = good.substr(0, random() % (good.size() + 1));
      if (!datagram.empty()) datagram[random() % datagram.size()] = char(random());
    }
    const TCBOSDecoded d = DecodeMessage(datagram, FixedClock(kBeforeEleven));
    if (d.status == TCBOSStatus::Ok) ++ok;
  }
  // A mutation can leave the datagram intact, for example the full length kept and the random byte
  // equal to the one it replaces, so a few Ok results are allowed.
  EXPECT_LT(ok, 100);
}

// A tab in the name and CR and LF in the session name each become '-', so fields stay separable.
// Items are tab-separated "key=value" pairs after the unkeyed server name, and flags are written
// in decimal (0x100 -> 256).
TEST(CBOSPayload, HeartbeatItemsInOrderWithoutTabsOrLineEnds) {
  TCBOSHeartbeat h;
  h.serverName = "Red\tFox";
  h.gameMode = 1;
  h.version = "3.1.6.0";
  h.secondText = "17478";
  h.address = "10.0.0.1";
  h.gameType = 5;
  h.sequence = 12;
  h.flags = 0x100;
  h.machineId = std::string(32, 'A');
  h.sessionName = "Line\r\nBreak";
  const std::string payload = BuildHeartbeatPayload(h);
  EXPECT_EQ(payload, "\x01\x01Red-Fox\tgm=1\tnv=3.1.6.0\tsp=17478\tgn=10.0.0.1\tgt=5\tsq=12\tfg=256\tui=" +
                         std::string(32, 'A') + "\tsn=Line--Break");
  // substr(2) drops the kind bytes. The server name is held apart, so only the nine keyed items
  // are counted.
  const TCBOSItems items = ParseCBOSItems(payload.substr(2));
  EXPECT_EQ(items.serverName, "Red-Fox");
  ASSERT_EQ(items.items.size(), 9u);
  EXPECT_EQ(items.Value("gt"), "5");
  EXPECT_EQ(items.Value("sn"), "Line--Break");
}

TEST(CBOSPayload, DetectionReportCarriesCodesAndTheExtraText) {
  TCBOSDetectionReport r;
  r.serverName = "Srv";
  r.gameMode = 0;
  r.version = "3.1.6.0";
  r.joinedAddress = "10.1.2.3";
  r.joinedShort = 266;
  r.browseName = "Browse";
  r.sequence = 3;
  r.detail = -9999;
  r.category = 0;
  r.gameType = 255;
  r.machineId = "ID";
  EXPECT_EQ(BuildDetectionPayload(r),
            "\x01\x02Srv\tgm=0\tnv=3.1.6.0\tgn=10.1.2.3\tsp=266\tsn=Browse\tsq=3\tci=-9999\tcb=0\tgt=255\tui=ID");
  // Text set in extra is appended and parses as its own item.
  r.extra = "tn=123";
  const TCBOSItems items = ParseCBOSItems(BuildDetectionPayload(r).substr(2));
  EXPECT_EQ(items.Value("tn"), "123");
  EXPECT_EQ(items.Value("ci"), "-9999");
  EXPECT_FALSE(items.Has("zz"));
}

// The first field is always the server name, even when empty. An item without '=' gets an empty
// value, only the first '=' splits ("k=v=w" -> k, "v=w"), and a trailing tab adds a last item with
// an empty key.
TEST(CBOSPayload, ParserTakesItemsWithoutEqualsAndEmptyPayloads) {
  const TCBOSItems empty = ParseCBOSItems("");
  EXPECT_EQ(empty.serverName, "");
  EXPECT_TRUE(empty.items.empty());
  const TCBOSItems odd = ParseCBOSItems("name\tflag\tk=v=w\t");
  ASSERT_EQ(odd.items.size(), 3u);
  EXPECT_EQ(odd.items[0], std::make_pair(std::string("flag"), std::string()));
  EXPECT_EQ(odd.Value("k"), "v=w");
  EXPECT_EQ(odd.items[2].first, "");
}

}  // namespace
}  // namespace rp
