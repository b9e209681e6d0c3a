/*
 * Wraps the steady clock as millisecond ticks and a nanosecond performance counter, and adds
 * sleeping and the broken-down local time.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

namespace rp::platform {

uint32_t GetTickCount() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  // Keeping only the low 32 bits makes the tick count wrap every 2^32 ms, about 49.7 days.
  return static_cast<uint32_t>(ms.count());
}

int64_t PerformanceCounter() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t PerformanceFrequency() { return 1000000000; }

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

std::tm LocalTimeNow() {
  const time_t t = time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  return lt;
}

}  // namespace rp::platform
