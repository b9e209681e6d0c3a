// OpenProcess, ReadProcessMemory, WriteProcessMemory and the ToolHelp module snapshot.
#include <windows.h>
#include <tlhelp32.h>

#include "platform/process_memory.h"

namespace rp::platform {

namespace {

std::string SystemText(DWORD code) {
  char* text = nullptr;
  DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string s = n && text ? std::string(text, n) : "error " + std::to_string(code);
  if (text) ::LocalFree(text);
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

[[noreturn]] void Fail(const char* step) {
  const DWORD code = ::GetLastError();
  throw ProcessMemoryError(step, SystemText(code), int(code));
}

// The own process needs no handle of its own; another is opened per call.
class Handle {
 public:
  Handle(pid_t pid, DWORD access) {
    if (DWORD(pid) == ::GetCurrentProcessId()) {
      h_ = ::GetCurrentProcess();
      own_ = true;
    } else {
      h_ = ::OpenProcess(access, FALSE, DWORD(pid));
      if (!h_) Fail("OpenProcess");
    }
  }
  ~Handle() {
    if (!own_) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_ = nullptr;
  bool own_ = false;
};

bool SameTextA(const std::string& a, const std::string& b) { return ::lstrcmpiA(a.c_str(), b.c_str()) == 0; }

}  // namespace

ProcessMemory::ProcessMemory(pid_t pid) : pid_(pid) { Handle check(pid, PROCESS_VM_READ | PROCESS_QUERY_INFORMATION); }

std::vector<ModuleInfo> ProcessMemory::Modules() const {
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, DWORD(pid_));
  if (snap == INVALID_HANDLE_VALUE) Fail("CreateToolhelp32Snapshot");
  std::vector<ModuleInfo> modules;
  MODULEENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL ok = ::Module32First(snap, &entry); ok; ok = ::Module32Next(snap, &entry)) {
    ModuleInfo m;
    m.name = entry.szModule;
    m.path = entry.szExePath;
    m.base = reinterpret_cast<uintptr_t>(entry.modBaseAddr);
    m.size = entry.modBaseSize;
    modules.push_back(std::move(m));
  }
  ::CloseHandle(snap);
  return modules;
}

uint64_t ProcessMemory::ModuleBase(const std::string& name) const {
  for (const auto& m : Modules())
    if (SameTextA(m.name, name)) return m.base;
  return 0;
}

void ProcessMemory::Read(uint64_t address, void* buffer, size_t size) const {
  Handle h(pid_, PROCESS_VM_READ);
  SIZE_T done = 0;
  if (!::ReadProcessMemory(h.get(), reinterpret_cast<const void*>(uintptr_t(address)), buffer, size, &done) ||
      done != size)
    Fail("ReadProcessMemory");
}

std::string ProcessMemory::ReadBytes(uint64_t address, size_t size) const {
  std::string bytes(size, '\0');
  Read(address, bytes.data(), size);
  return bytes;
}

void ProcessMemory::Write(uint64_t address, const void* data, size_t size) const {
  Handle h(pid_, PROCESS_VM_WRITE | PROCESS_VM_OPERATION);
  SIZE_T done = 0;
  if (!::WriteProcessMemory(h.get(), reinterpret_cast<void*>(uintptr_t(address)), data, size, &done) || done != size)
    Fail("WriteProcessMemory");
}

// Windows lets a process of the same user in without being asked.
bool AllowMemoryAccessByOtherProcesses() { return true; }

std::string OtherProcessMemoryHint(const std::string&, int) { return {}; }

}  // namespace rp::platform
