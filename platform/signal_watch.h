#pragma once
// Stop signals as a readable descriptor: the headless loop polls it, a Qt socket notifier can
// watch it. The signals are blocked in the creating thread and every thread it starts later, so
// create the watch before any thread starts.
#include <initializer_list>

namespace rp::platform {

class SignalWatch {
 public:
  // Throws std::system_error when the descriptor cannot be made.
  explicit SignalWatch(std::initializer_list<int> signals);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  int Fd() const { return fd_; }
  // The number of a signal that arrived, or 0 when none is waiting.
  int Read();

 private:
  int fd_ = -1;
};

}  // namespace rp::platform
