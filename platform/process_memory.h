#pragma once
// Reading and writing another process's memory and listing its modules, as OpenProcess,
// ReadProcessMemory, WriteProcessMemory and the ToolHelp module snapshot.
//
// Mechanism: /proc/PID/maps for modules, process_vm_readv/process_vm_writev for memory (writes to
// read-only pages fall back to /proc/PID/mem, as WriteProcessMemory may write code pages).
// Permission: the kernel's ptrace access check. Root (CAP_SYS_PTRACE) may always; otherwise the
// same user, and with Yama ptrace_scope 1 (the Debian default) only an ancestor of the target or a
// process the target allowed: the target calls AllowMemoryAccessByOtherProcesses() (the testbed's
// game stand-in does). ptrace_scope 2 needs root, 3 forbids it.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace rp::platform {

// `Step()` names the failing step as Windows would: "OpenProcess", "ReadProcessMemory",
// "WriteProcessMemory" or "CreateToolhelp32Snapshot"; `SystemMessage()` is the system's text;
// what() is "<step>: <system message>".
class ProcessMemoryError : public std::runtime_error {
 public:
  ProcessMemoryError(std::string step, std::string systemMessage, int code)
      : std::runtime_error(step + ": " + systemMessage),
        step_(std::move(step)), message_(std::move(systemMessage)), code_(code) {}
  const std::string& Step() const { return step_; }
  const std::string& SystemMessage() const { return message_; }
  int Code() const { return code_; }

 private:
  std::string step_, message_;
  int code_;
};

struct ModuleInfo {
  std::string name;        // file name without folder, as mapped ("corewire.so", "zarn2.exe")
  std::string path;        // full path of the mapped file
  uint64_t base = 0;       // lowest address at which the file is mapped (its load address)
  uint64_t size = 0;       // from base to the end of its last mapping
};

// An open process. The constructor checks that the process exists and that its memory may be
// read (step "OpenProcess").
class ProcessMemory {
 public:
  explicit ProcessMemory(pid_t pid);
  pid_t Pid() const { return pid_; }

  // The mapped files of the process, in address order, one entry per file.
  std::vector<ModuleInfo> Modules() const;
  // The load address of the first module whose name equals `name` without regard to case; 0 when
  // none.
  uint64_t ModuleBase(const std::string& name) const;

  // Reads exactly `size` bytes or throws (step "ReadProcessMemory"); the buffer may be partly
  // written on failure.
  void Read(uint64_t address, void* buffer, size_t size) const;
  std::string ReadBytes(uint64_t address, size_t size) const;
  // Writes exactly `size` bytes or throws (step "WriteProcessMemory").
  void Write(uint64_t address, const void* data, size_t size) const;

 private:
  pid_t pid_;
};

// Lets any process of the same user read and write this process's memory under Yama
// ptrace_scope 1 (PR_SET_PTRACER_ANY). Returns false when the system refused or has no Yama.
bool AllowMemoryAccessByOtherProcesses();

// Empty when this process may read and write other processes' memory of the same user; otherwise
// a text that says why not and what to change (Yama ptrace_scope 3, or 2 without CAP_SYS_PTRACE).
// `scopeFile` and `privileged` are for tests; by default /proc/sys/kernel/yama/ptrace_scope and
// whether this process holds CAP_SYS_PTRACE.
std::string OtherProcessMemoryHint(const std::string& scopeFile = "/proc/sys/kernel/yama/ptrace_scope",
                                   int privileged = -1);

}  // namespace rp::platform
