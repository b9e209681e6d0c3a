/*
 * Turns a ChatDatagram into wire bytes and back. The wire form is a 52-byte header of five
 * little-endian 32-bit fields (size, kind, sequence, channel, user) at offsets 0 to 16, then a
 * NUL-padded 32-byte name at 20, then the text and one NUL. Decoding accepts any input at least as
 * long as the header.
 */
#include "parley/chat_datagram.h"

#include <cstring>

namespace rp {
namespace {

// Writes v as four bytes, lowest first; out must already reach at + 4.
void PutInt(std::string& out, size_t at, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((u >> (8 * i)) & 0xFF);
}

int32_t GetInt(std::string_view in, size_t at) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  return static_cast<int32_t>(u);
}

std::string UpToNul(std::string_view field) {
  size_t n = field.find('\0');
  return std::string(field.substr(0, n == std::string_view::npos ? field.size() : n));
}

}  // namespace

std::string EncodeChatDatagram(const ChatDatagram& d) {
  std::string out(kChatHeaderSize, '\0');
  size_t total = kChatHeaderSize + d.text.size() + 1;
  PutInt(out, 0, static_cast<int32_t>(total));
  PutInt(out, 4, d.kind);
  PutInt(out, 8, d.sequence);
  PutInt(out, 12, d.channelId);
  PutInt(out, 16, d.userId);
  std::string name = UpToNul(d.userName);
  if (name.size() > kChatNameSize - 1) name.resize(kChatNameSize - 1);
  std::memcpy(out.data() + 20, name.data(), name.size());
  out += UpToNul(d.text);
  out.push_back('\0');
  // Size is taken from the finished buffer, so a text cut at an embedded NUL still matches its
  // Size; text "hi" gives 52 + 2 + 1 = 55.
  PutInt(out, 0, static_cast<int32_t>(out.size()));
  return out;
}

std::optional<ChatDatagram> DecodeChatDatagram(std::string_view bytes) {
  if (bytes.size() < kChatHeaderSize) return std::nullopt;
  ChatDatagram d;
  d.size = GetInt(bytes, 0);
  d.kind = GetInt(bytes, 4);
  d.sequence = GetInt(bytes, 8);
  d.channelId = GetInt(bytes, 12);
  d.userId = GetInt(bytes, 16);
  d.userName = UpToNul(bytes.substr(20, kChatNameSize));
  d.text = UpToNul(bytes.substr(kChatHeaderSize));
  return d;
}

}  // namespace rp
