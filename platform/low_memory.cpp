/*
 * Hands out blocks mapped wholly below 4 GiB. A 16-byte header in front of each block records the
 * size of the whole mapping, and FreeLow reads it back to unmap. FreeLow therefore accepts only
 * pointers that AllocateLow returned.
 */
#include "platform/low_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>

namespace rp::platform {
namespace {
constexpr size_t kHeader = 16;  // keeps the mapping size in front of the block
}

void* AllocateLow(size_t size) {
  size_t total = size + kHeader;
#ifdef MAP_32BIT
  void* p = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#else
  void* p = MAP_FAILED;
  // Without MAP_32BIT, tries fixed addresses from 0x10000000 upward in 16 MiB steps. It never
  // replaces an existing mapping, and it stops at the first address that succeeds.
  for (uintptr_t hint = 0x10000000; hint < 0xF0000000 && p == MAP_FAILED; hint += 0x01000000)
    p = mmap(reinterpret_cast<void*>(hint), total, PROT_READ | PROT_WRITE,
             MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
#endif
  if (reinterpret_cast<uintptr_t>(p) + total > 0x100000000ull) {
    munmap(p, total);
    return nullptr;
  }
  std::memcpy(p, &total, sizeof total);
  return static_cast<char*>(p) + kHeader;
}

void FreeLow(void* p) {
  if (!p) return;
  char* base = static_cast<char*>(p) - kHeader;
  size_t total;
  std::memcpy(&total, base, sizeof total);
  munmap(base, total);
}

}  // namespace rp::platform
