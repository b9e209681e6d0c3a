// The Windows stand-in's game memory. Most of the game's addresses lie inside gamesim.exe's own
// image (a large zeroed section, as a real game's data section); the rest is allocated at its
// address.
#include "testbed/gamesim/fixed_pages.h"

#include <windows.h>

#include <cstdio>

namespace rp::testbed {

namespace {
std::string SystemText(DWORD code) {
  char buf[256] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf,
                           sizeof buf, nullptr);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == '.')) buf[--n] = '\0';
  if (n == 0) std::snprintf(buf, sizeof buf, "error %lu", code);
  return buf;
}
}  // namespace

uint64_t FixedPageSize() {
  SYSTEM_INFO si;
  GetSystemInfo(&si);
  return si.dwPageSize;
}

bool MapFixedPage(uint64_t address, uint64_t size, std::string& error) {
  MEMORY_BASIC_INFORMATION info{};
  void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  if (VirtualQuery(at, &info, sizeof info) == sizeof info && info.State == MEM_COMMIT &&
      (info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE))) {
    return true;  // inside the program's image
  }
  if (VirtualAlloc(at, static_cast<SIZE_T>(size), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE) != at) {
    error = SystemText(GetLastError());
    return false;
  }
  return true;
}

void UnmapFixedPage(uint64_t address, uint64_t) {
  void* at = reinterpret_cast<void*>(static_cast<uintptr_t>(address));
  MEMORY_BASIC_INFORMATION info{};
  // Pages of the image stay; only what was allocated goes.
  if (VirtualQuery(at, &info, sizeof info) == sizeof info && info.Type == MEM_PRIVATE && info.AllocationBase == at)
    VirtualFree(at, 0, MEM_RELEASE);
}

void* AllocateLow(size_t size) {
#ifdef _WIN64
  // A 64-bit process gets addresses above 4 GiB by default: ask for one below, where a 32-bit
  // pointer reaches.
  for (uintptr_t at = 0x20000000; at < 0x80000000; at += 0x100000)
    if (void* p = VirtualAlloc(reinterpret_cast<void*>(at), size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) return p;
  return nullptr;
#else
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
#endif
}

void FreeLow(void* p, size_t) { VirtualFree(p, 0, MEM_RELEASE); }

}  // namespace rp::testbed
