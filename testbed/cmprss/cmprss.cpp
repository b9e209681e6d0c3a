// The games' compression library as corewire finds it (CMPRSS??.so in the current directory),
// made with zlib. Compressed form: 32-bit little-endian length of the zlib stream, then the stream.
#include <zlib.h>

#include <cstdint>
#include <cstring>

namespace {
void* g_compressEntry = nullptr;
}

extern "C" {

__attribute__((visibility("default"))) int init_compression(void* compressEntry) {
  g_compressEntry = compressEntry;
  return 0;
}

// Returns the compressed size in bits, or 0 when the target is too small.
__attribute__((visibility("default"))) int compress_buffer(const void* source, int length, void* target,
                                                           int capacity) {
  if (!source || !target || length < 0 || capacity < 5) return 0;
  uLongf out = static_cast<uLongf>(capacity - 4);
  if (compress2(static_cast<Bytef*>(target) + 4, &out, static_cast<const Bytef*>(source),
                static_cast<uLong>(length), Z_BEST_COMPRESSION) != Z_OK)
    return 0;
  uint32_t n = static_cast<uint32_t>(out);
  std::memcpy(target, &n, 4);
  return static_cast<int>((n + 4) * 8);
}

// Returns the expanded size in bytes, or -1 on a damaged stream.
__attribute__((visibility("default"))) int expand_buffer(const void* source, void* target, int capacity) {
  if (!source || !target || capacity < 0) return -1;
  uint32_t n;
  std::memcpy(&n, source, 4);
  if (n > 65536) return -1;
  uLongf out = static_cast<uLongf>(capacity);
  if (uncompress(static_cast<Bytef*>(target), &out, static_cast<const Bytef*>(source) + 4, n) != Z_OK) return -1;
  return static_cast<int>(out);
}
}
