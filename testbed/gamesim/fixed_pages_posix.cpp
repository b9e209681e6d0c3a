/*
 * Linux versions of the fixed-address and low-memory allocations, made with private anonymous
 * mmap, whose pages start zeroed.
 */
#include "testbed/gamesim/fixed_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace rp::testbed {

uint64_t FixedPageSize() { return static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)); }

bool MapFixedPage(uint64_t address, uint64_t size, std::string& error) {
  void* got = ::mmap(reinterpret_cast<void*>(address), size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // A kernel that ignores MAP_FIXED_NOREPLACE may place the mapping elsewhere; that mapping is
  // undone and reported as EEXIST, like an address already taken.
  if (got == MAP_FAILED || got != reinterpret_cast<void*>(address)) {
    error = std::strerror(got == MAP_FAILED ? errno : EEXIST);
    if (got != MAP_FAILED) ::munmap(got, size);
    return false;
  }
  return true;
}

void UnmapFixedPage(uint64_t address, uint64_t size) { ::munmap(reinterpret_cast<void*>(address), size); }

void* AllocateLow(size_t size) {
  // MAP_32BIT asks for an address that fits in 32 bits.
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void FreeLow(void* p, size_t size) { ::munmap(p, size); }

}  // namespace rp::testbed
