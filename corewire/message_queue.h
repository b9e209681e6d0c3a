#pragma once
// The hand-over ring between the game's calls and the library's threads: 4096 slots, a busy
// flag used as a spin lock, important messages kept out of the upper half.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace rp::corewire {

class MessageQueue {
 public:
  static constexpr int kSlots = 4096;
  static constexpr int kFullAt = 4086;
  static constexpr int kImportantLimit = 2048;

  struct Message {
    std::string data;
    uint32_t peer = 0;   // sender or destination
    uint32_t value = 0;  // e.g. the destination port
  };

  // log receives "QUE FULL" / "NEGATIVE QUE COUNT" with the count at that moment.
  explicit MessageQueue(std::function<void(const char*, int)> log = {});

  // False when the message was not stored (empty, full, or important above the limit).
  bool Put(const void* data, size_t len, uint32_t peer, uint32_t value, bool important);
  bool Take(Message& out);
  int Count();
  void Clear();

 private:
  void Lock();
  void Unlock() { busy_.clear(std::memory_order_release); }

  std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
  std::vector<Message> slots_;
  int read_ = 0, write_ = 0, count_ = 0;
  std::function<void(const char*, int)> log_;
};

}  // namespace rp::corewire
