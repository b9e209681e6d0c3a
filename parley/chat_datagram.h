#pragma once
// The chat datagram: a 52-byte little-endian header and a NUL-terminated text, one per UDP datagram.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace rp {

enum ChatKind : int32_t {
  ckPing = 0,
  ckLogin = 1,
  ckLogout = 2,
  ckUserList = 5,
  ckSay = 6,
  ckPrivate = 7,
  ckServerRefused = 8,
  ckChannelRefused = 9,
  ckStatus = 256,
  ckTyping = 257,
};

inline constexpr size_t kChatHeaderSize = 52;
inline constexpr size_t kChatNameSize = 32;
inline constexpr size_t kChatServerBufferSize = 16385;
inline constexpr size_t kChatClientBufferSize = 16384;

struct ChatDatagram {
  int32_t size = 0;  // as received; ignored on decode, computed on encode
  int32_t kind = 0;
  int32_t sequence = 0;
  int32_t channelId = 0;
  int32_t userId = 0;
  std::string userName;  // at most 32 bytes
  std::string text;
};

// Builds the wire bytes. The name is cut to 31 bytes so the field stays NUL-terminated; Size is
// 52 + text length + 1.
std::string EncodeChatDatagram(const ChatDatagram& d);
// nullopt for fewer than 52 bytes. Name and text are read up to their NUL (or the end of the
// field / datagram); Size is not checked.
std::optional<ChatDatagram> DecodeChatDatagram(std::string_view bytes);

}  // namespace rp
