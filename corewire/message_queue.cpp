/*
 * Keeps a fixed ring of kSlots messages shared between threads. Put copies bytes into the slot at
 * write_, and Take moves the slot at read_ out. Each advances its index modulo kSlots and adjusts
 * count_ while holding the spin lock on busy_. Count and Clear take the same lock, and log calls
 * run after it is released.
 */
#include "corewire/message_queue.h"

#include <thread>

namespace rp::corewire {

MessageQueue::MessageQueue(std::function<void(const char*, int)> log)
    : slots_(kSlots), log_(std::move(log)) {}

void MessageQueue::Lock() {
  while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

bool MessageQueue::Put(const void* data, size_t len, uint32_t peer, uint32_t value, bool important) {
  if (len == 0 || data == nullptr) return false;
  Lock();
  bool stored = false;
  int full = -1;
  // Important messages are refused once 2048 are waiting, leaving the rest of the ring for
  // ordinary ones; this refusal is not logged.
  if (important && count_ >= kImportantLimit) {
    stored = false;
  } else if (count_ < kFullAt) {
    Message& m = slots_[write_];
    m.data.assign(static_cast<const char*>(data), len);
    m.peer = peer;
    m.value = value;
    write_ = (write_ + 1) % kSlots;
    ++count_;
    stored = true;
  } else {
    full = count_;
  }
  Unlock();
  // Logged outside the lock so the callback does not run while other threads spin on busy_.
  if (full >= 0 && log_) log_("QUE FULL", full);
  return stored;
}

bool MessageQueue::Take(Message& out) {
  Lock();
  if (count_ <= 0) {
    int c = count_;
    Unlock();
    if (c < 0 && log_) log_("NEGATIVE QUE COUNT", c);
    return false;
  }
  // Swapping hands the slot the caller's old buffer, so steady traffic allocates nothing.
  Message& m = slots_[read_];
  out.data.swap(m.data);
  if (m.data.capacity() > 4096) std::string().swap(m.data);  // large buffers are not kept in the ring
  out.peer = m.peer;
  out.value = m.value;
  read_ = (read_ + 1) % kSlots;
  --count_;
  Unlock();
  return true;
}

int MessageQueue::Count() {
  Lock();
  int c = count_;
  Unlock();
  return c;
}

void MessageQueue::Clear() {
  Lock();
  for (auto& m : slots_) m = Message{};
  read_ = write_ = count_ = 0;
  Unlock();
}

}  // namespace rp::corewire
