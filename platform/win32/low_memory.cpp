// In a 32-bit process every address fits 32 bits: the process heap serves.
#include <windows.h>

#include "platform/low_memory.h"

namespace rp::platform {

void* AllocateLow(size_t size) { return ::HeapAlloc(::GetProcessHeap(), HEAP_ZERO_MEMORY, size ? size : 1); }

void FreeLow(void* p) {
  if (p) ::HeapFree(::GetProcessHeap(), 0, p);
}

}  // namespace rp::platform
