#pragma once
// The game's memory at fixed addresses: the one piece of the game's memory that differs between
// the Linux stand-in (mmap) and the Windows one (VirtualAlloc, or the program's own image).
#include <cstddef>
#include <cstdint>
#include <string>

namespace rp::testbed {

uint64_t FixedPageSize();
// A read-write page at exactly `address`; false with the system's reason when it is taken.
bool MapFixedPage(uint64_t address, uint64_t size, std::string& error);
void UnmapFixedPage(uint64_t address, uint64_t size);
// Zeroed memory below 4 GiB (a 32-bit pointer reaches it); nullptr when none.
void* AllocateLow(size_t size);
void FreeLow(void* p, size_t size);

}  // namespace rp::testbed
