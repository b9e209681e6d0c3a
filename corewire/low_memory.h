#pragma once
// Blocks in the low 4 GiB, so that 32-bit pointer fields of the published state can hold them.
#include <cstddef>
#include <cstdint>

#include "platform/low_memory.h"

namespace rp::corewire {

// Zeroed block of at least size bytes below 4 GiB, or nullptr.
inline void* LowAlloc(size_t size) { return platform::AllocateLow(size); }
inline void LowFree(void* p) { platform::FreeLow(p); }
inline uint32_t Low32(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
template <class T>
T* FromLow32(uint32_t v) { return reinterpret_cast<T*>(static_cast<uintptr_t>(v)); }

}  // namespace rp::corewire
