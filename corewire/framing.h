#pragma once
// The datagram framing: a check word (CRC-32, MSB first, no final XOR) in front of the payload,
// or hidden in the low bits of the first 32 payload bytes; optionally a compressed frame.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace rp::corewire {

constexpr int kErrMessageTooLong = 10040;
constexpr int kErrBadFrame = 10014;
constexpr int kErrNoCompression = 106;

uint32_t FrameCrc(const uint8_t* data, size_t len);

// A plain frame: check word then payload (the low bits of a long payload carry the check value).
std::string EncodePlainFrame(const uint8_t* payload, size_t len);
// A compressed frame around an already compressed payload.
std::string EncodeCompressedFrame(const uint8_t* compressed, size_t len);

// Expands a compressed payload into out (capacity bytes); returns the size or -1.
using ExpandFn = std::function<int(const uint8_t* src, size_t srcLen, uint8_t* out, size_t capacity)>;

// Decodes one datagram into out (capacity bytes). Returns 0 and sets outLen, or an error number:
// kErrMessageTooLong, kErrBadFrame, kErrNoCompression (expand is empty).
int DecodeFrame(const uint8_t* datagram, size_t len, uint8_t* out, size_t capacity, size_t& outLen,
                const ExpandFn& expand);

}  // namespace rp::corewire
