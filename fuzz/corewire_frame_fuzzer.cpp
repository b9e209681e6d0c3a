// corewire frames: any datagram decoded, and any payload sealed, decoded and compared; the
// message queue driven by the input's bytes.
#include <cstring>
#include <vector>

#include "corewire/framing.h"
#include "corewire/message_queue.h"
#include "fuzz/fuzz_support.h"

namespace cw = rp::corewire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<uint8_t> out(65536 + 16);
  size_t len = 0;
  // An expander that copies what it is given, as far as the padded buffer allows.
  cw::ExpandFn copy = [](const uint8_t* src, size_t srcLen, uint8_t* o, size_t capacity) {
    size_t n = std::min(srcLen, capacity);
    std::memcpy(o, src, n);
    return static_cast<int>(n);
  };
  cw::DecodeFrame(data, size, out.data(), out.size(), len, copy);
  cw::DecodeFrame(data, size, out.data(), out.size(), len, {});

  if (size <= 65536) {
    std::string plain = cw::EncodePlainFrame(data, size);
    int rc = cw::DecodeFrame(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), out.data(), out.size(), len, {});
    if (rc == 0 && (len != size || (size && std::memcmp(out.data(), data, size) != 0))) __builtin_trap();
    std::string packed = cw::EncodeCompressedFrame(data, size);
    cw::DecodeFrame(reinterpret_cast<const uint8_t*>(packed.data()), packed.size(), out.data(), out.size(), len, copy);
  }

  static cw::MessageQueue queue;
  queue.Clear();
  cw::MessageQueue::Message m;
  for (size_t i = 0; i < size && i < 4096; ++i) {
    if (data[i] & 1) {
      queue.Put(data + i, std::min<size_t>(size - i, data[i]), data[i], i, data[i] & 2);
    } else {
      queue.Take(m);
    }
  }
  queue.Count();
  queue.Clear();
  return 0;
}
