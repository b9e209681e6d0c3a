/*
 * Builds and parses the frame around every datagram payload. The check value is a CRC-32 of the
 * payload. For payloads under 32 bytes it sits in a 4-byte word in front. For longer payloads its
 * bits replace the low bits of the first 32 payload bytes, and the word keeps the bits they
 * displaced. Compressed frames use a 10-byte header: bytes 0 to 3 are zero, the sealing word is at
 * offset 4, the flag is byte 8 and the header length is byte 9. DecodeFrame picks a layout from
 * the first word and those header bytes, and falls back to a plain frame when another layout fails
 * its check.
 */
#include "corewire/framing.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace rp::corewire {
namespace {

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      // MSB-first table: each entry is its index shifted into the top byte and divided by the
      // polynomial over eight bit steps.
      for (int b = 0; b < 8; ++b) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
      t[i] = c;
    }
    return t;
  }();
  return table;
}

void PutLe32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
uint32_t GetLe32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Writes the check word at word and hides the check value in the payload when it is long.
void Seal(std::string& frame, size_t word, size_t payload, size_t len) {
  uint32_t crc = FrameCrc(reinterpret_cast<const uint8_t*>(frame.data()) + payload, len);
  if (len < 32) {
    PutLe32(frame, word, crc);
    return;
  }
  // Bit i of the CRC goes into the low bit of payload byte i, and that byte's old low bit goes to
  // bit i of the word; e.g. byte 0x41 with CRC bit 0 clear becomes 0x40 and sets bit 0 of the
  // word.
  uint32_t saved = 0;
  for (int i = 0; i < 32; ++i) {
    uint8_t& b = reinterpret_cast<uint8_t&>(frame[payload + i]);
    saved |= static_cast<uint32_t>(b & 1) << i;
    b = static_cast<uint8_t>((b & 0xFE) | ((crc >> i) & 1));
  }
  PutLe32(frame, word, saved);
}

// Restores a payload in place and checks it; true when the check value matches.
bool Unseal(uint8_t* payload, size_t len, uint32_t word) {
  uint32_t carried = word;
  if (len >= 32) {
    // Swaps the bits back: the payload's low bits are the carried CRC, and the word's bits restore
    // the payload before the CRC is recomputed.
    carried = 0;
    for (int i = 0; i < 32; ++i) {
      carried |= static_cast<uint32_t>(payload[i] & 1) << i;
      payload[i] = static_cast<uint8_t>((payload[i] & 0xFE) | ((word >> i) & 1));
    }
  }
  return FrameCrc(payload, len) == carried;
}

}  // namespace

uint32_t FrameCrc(const uint8_t* data, size_t len) {
  const auto& t = CrcTable();
  uint32_t crc = 0xFFFFFFFFu;
  // Starts from all ones with no final XOR, so an empty payload yields 0xFFFFFFFF.
  for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ t[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

std::string EncodePlainFrame(const uint8_t* payload, size_t len) {
  std::string f(4 + len, '\0');
  if (len) std::memcpy(f.data() + 4, payload, len);
  Seal(f, 0, 4, len);
  return f;
}

std::string EncodeCompressedFrame(const uint8_t* compressed, size_t len) {
  std::string f(10 + len, '\0');
  // Bytes 0 to 3 stay zero, so the decoder cannot read this frame as a plain frame with a nonzero
  // check word.
  f[8] = 1;
  f[9] = 10;
  if (len) std::memcpy(f.data() + 10, compressed, len);
  Seal(f, 4, 10, len);
  return f;
}

int DecodeFrame(const uint8_t* datagram, size_t len, uint8_t* out, size_t capacity, size_t& outLen,
                const ExpandFn& expand) {
  if (len < 4) return kErrBadFrame;
  uint32_t first = GetLe32(datagram);
  auto tryAs = [&](size_t header, uint32_t word, uint8_t* into) -> int {
    if (len <= header) return kErrBadFrame;
    size_t n = len - header;
    if (n > capacity) return kErrMessageTooLong;
    std::memcpy(into, datagram + header, n);
    if (!Unseal(into, n, word)) return kErrBadFrame;
    outLen = n;
    return 0;
  };
  // A nonzero first word can only be the check word of a plain frame.
  if (first != 0) return tryAs(4, first, out);
  if (len < 10) return tryAs(4, 0, out);
  size_t header = datagram[9];
  bool compressed = (datagram[8] & 1) != 0 && header == 10;
  if (compressed) {
    // Padded: the expander is not told the compressed length and must never read past the buffer.
    std::vector<uint8_t> packed(std::max<size_t>(len > header ? len - header : 0, 65536 + 16));
    int rc = header >= 10 ? tryAs(header, GetLe32(datagram + 4), packed.data()) : kErrBadFrame;
    if (rc == 0) {
      if (!expand) return kErrNoCompression;
      // outLen here is still the compressed length that tryAs copied into packed.
      int n = expand(packed.data(), outLen, out, capacity);
      if (n < 0 || static_cast<size_t>(n) > capacity) return kErrBadFrame;
      outLen = static_cast<size_t>(n);
      return 0;
    }
    // A check failure on the compressed layout is not final; it falls through to the plain reading
    // below.
    if (rc == kErrMessageTooLong) return rc;
  } else if (header >= 10 && header < len) {
    int rc = tryAs(header, GetLe32(datagram + 4), out);
    if (rc == 0 || rc == kErrMessageTooLong) return rc;
  }
  // Last reading: a plain frame whose check word happens to be zero.
  return tryAs(4, 0, out);
}

}  // namespace rp::corewire
