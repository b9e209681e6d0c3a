#pragma once
// Millisecond ticks and a high-resolution counter, as GetTickCount and the performance counter.
#include <cstdint>
#include <ctime>

namespace rp::platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like GetTickCount.
uint32_t GetTickCount();
// A monotonic counter and its frequency in counts per second.
int64_t PerformanceCounter();
int64_t PerformanceFrequency();
void SleepMs(uint32_t ms);
// The local time now, broken down.
std::tm LocalTimeNow();

}  // namespace rp::platform
