#pragma once
// Blocks whose addresses fit 32 bits, for records that publish pointers in 32-bit fields (the
// game's own memory layout). On Linux they are mapped below 4 GiB; a 32-bit Windows process has
// nothing else.
#include <cstddef>

namespace rp::platform {

// Zeroed block of at least size bytes below 4 GiB, or nullptr.
void* AllocateLow(size_t size);
void FreeLow(void* p);

}  // namespace rp::platform
