// Ticks, the performance counter and the local time through Win32.
#include <windows.h>

#include <ctime>

#include "platform/clock.h"

namespace rp::platform {

uint32_t GetTickCount() { return ::GetTickCount(); }

int64_t PerformanceCounter() {
  LARGE_INTEGER v;
  ::QueryPerformanceCounter(&v);
  return v.QuadPart;
}

int64_t PerformanceFrequency() {
  LARGE_INTEGER v;
  ::QueryPerformanceFrequency(&v);
  return v.QuadPart;
}

void SleepMs(uint32_t ms) { ::Sleep(ms); }

std::tm LocalTimeNow() {
  const time_t t = time(nullptr);
  std::tm lt{};
  localtime_s(&lt, &t);
  return lt;
}

}  // namespace rp::platform
