// In a 32-bit process every address fits 32 bits: the process heap serves. A 64-bit process (the
// same code under 64-bit Wine) reserves its blocks below 4 GiB, as the Linux side maps them.
#include <windows.h>

#include <cstdint>

#include "platform/low_memory.h"

namespace rp::platform {

#ifdef _WIN64
void* AllocateLow(size_t size) {
  for (uintptr_t hint = 0x10000000; hint < 0xF0000000; hint += 0x00100000) {
    void* p = ::VirtualAlloc(reinterpret_cast<void*>(hint), size ? size : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!p) continue;
    if (reinterpret_cast<uintptr_t>(p) + size <= 0x100000000ull) return p;  // zeroed by the system
    ::VirtualFree(p, 0, MEM_RELEASE);
  }
  return nullptr;
}

void FreeLow(void* p) {
  if (p) ::VirtualFree(p, 0, MEM_RELEASE);
}
#else
void* AllocateLow(size_t size) { return ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1); }

void FreeLow(void* p) {
  if (p) ::HeapFree(::GetProcessHeap(), 0, p);
}
#endif

}  // namespace rp::platform
