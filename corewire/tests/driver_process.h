#pragma once
// Runs corewire_driver as a child process and talks to it line by line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/test_support.h"

namespace rp::corewire::testing {

class DriverProcess {
 public:
  // cwd: the working folder of the child; env: extra variables; program: another copy of the
  // driver (a game's file name) with its arguments.
  explicit DriverProcess(const std::string& cwd, const std::map<std::string, std::string>& env = {},
                         const std::string& program = {}, const std::vector<std::string>& args = {}) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      if (chdir(cwd.c_str()) != 0) _exit(126);
      for (auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::string exe = program.empty() ? rp::testing::BinDir() + "/corewire_driver" : program;
      std::vector<char*> argv{exe.data()};
      std::vector<std::string> copies = args;
      for (auto& a : copies) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~DriverProcess() {
    if (to_ >= 0) close(to_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) close(from_);
  }
  DriverProcess(const DriverProcess&) = delete;
  DriverProcess& operator=(const DriverProcess&) = delete;

  int Pid() const { return pid_; }

  // Sends one command and returns its answer line ("" on time-out).
  std::string Cmd(const std::string& command, int timeoutMs = 20000) {
    std::string line = command + "\n";
    if (write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
    return ReadLine(timeoutMs);
  }
  // The result code of a command.
  int Rc(const std::string& command, int timeoutMs = 20000) {
    std::string a = Cmd(command, timeoutMs);
    if (a.rfind("rc ", 0) != 0) return -1000;
    return std::stoi(a.substr(3));
  }
  // The text after "rc <code> ".
  std::string Value(const std::string& command) {
    std::string a = Cmd(command);
    size_t sp = a.find(' ', 3);
    return sp == std::string::npos ? std::string() : a.substr(sp + 1);
  }
  // Waits for the child to end and returns its exit code (-1 on time-out or a signal).
  int WaitExit(int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      if (std::chrono::steady_clock::now() >= until) return -1;
      usleep(10000);
    }
    return -1;
  }
  void Kill() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  std::string ReadLine(int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (!l.empty() && l.back() == '\r') l.pop_back();  // a Windows program's text-mode line end
        return l;
      }
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      until - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return "";
      pollfd p{from_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char b[4096];
      ssize_t n = read(from_, b, sizeof b);
      if (n <= 0) return "";
      buffer_.append(b, static_cast<size_t>(n));
    }
  }

  int pid_ = -1, to_ = -1, from_ = -1;
  std::string buffer_;
};

}  // namespace rp::corewire::testing
