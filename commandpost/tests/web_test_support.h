#pragma once
// For the web interface's end-to-end tests: a game server (the testbed's gamesim with the network
// library) and the commandpost program serving its web interface on a free loopback port.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop.h"
#include "platform/file_io.h"
#include "platform/testing/test_support.h"

namespace rp::webtest {

namespace fs = std::filesystem;

inline std::string ReadIfThere(const std::string& path) {
  try {
    return fs::exists(path) ? platform::ReadFileBytes(path) : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

// The file's text once it holds `needle` (waiting up to ms), else what it holds then.
inline std::string WaitFor(const std::string& path, const std::string& needle, int ms = 10000) {
  for (int i = 0; i < ms / 20; ++i) {
    std::string text = ReadIfThere(path);
    if (text.find(needle) != std::string::npos) return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ReadIfThere(path);
}

inline pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

inline void StopChild(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = 0;
  }
}

// One game server: gamesim under the game's executable name in its own install folder.
struct GameServer {
  std::string dir;
  pid_t pid = 0;
  uint32_t window = 0;

  // Copies the game into a fresh folder and writes its configuration (name, bots).
  void Install(const std::string& name, const std::string& serverName, const std::string& bots,
               const std::string& extraConfig = {}) {
    dir = testing::ScratchDir(name);
    fs::copy_file(testing::BinDir() + "/gamesim", dir + "/zarn2.exe");
    fs::copy_file(testing::BinDir() + "/corewire.so", dir + "/corewire.so");
    platform::WriteFileAtomic(dir + "/zarn2.cfg",
                              "server_name = " + serverName + "\r\ngamesim_bots = " + bots + "\r\n" + extraConfig);
  }
  void Start(const std::string& name, const std::string& serverName, const std::string& bots) {
    Install(name, serverName, bots);
    pid = Spawn({dir + "/zarn2.exe", "/S", "--query-port", "0", "--net-port", "0"}, dir + "/out.txt");
    ASSERT_GT(pid, 0);
    ASSERT_NE(WaitFor(Log(), "HOSTING").find("HOSTING"), std::string::npos) << Log();
    platform::Desktop desk;
    for (int i = 0; i < 400 && !window; ++i) {
      for (const auto& w : desk.EnumWindows())
        if (w.pid == pid && w.className == "KVGAMECLASS") window = w.handle;
      if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(window, 0u);
  }
  std::string Log() const { return dir + "/gamesim.log"; }
  std::string LogText() const { return ReadIfThere(Log()); }
  void Stop() { StopChild(pid); }
};

// The commandpost program with its web interface on a free loopback port.
struct CommandPostProgram {
  std::string dir;
  pid_t pid = 0;
  int webPort = 0;

  // `ini` is the whole commandpost.ini.
  void Start(const std::string& ini, std::vector<std::string> extra = {}) {
    dir = testing::ScratchDir("commandpost");
    platform::WriteFileAtomic(dir + "/commandpost.ini", ini);
    StartIn(dir, extra);
  }
  void StartIn(const std::string& folder, std::vector<std::string> extra = {}) {
    dir = folder;
    std::string portFile = dir + "/web.port";
    fs::remove(portFile);
    std::vector<std::string> args = {testing::BinDir() + "/commandpost", "--headless", "--data", dir, "--listen",
                                     "127.0.0.1", "--port", "0", "--web-listen", "127.0.0.1", "--web-port", "0",
                                     "--web-port-file", portFile};
    args.insert(args.end(), extra.begin(), extra.end());
    ::setenv("COMMANDPOST_WAIT_PERCENT", "50", 1);
    pid = Spawn(args, dir + "/out.txt");
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 500 && webPort == 0; ++i) {
      std::string text = ReadIfThere(portFile);
      if (!text.empty() && text.back() == '\n') webPort = std::stoi(text);
      else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(webPort, 0) << ReadIfThere(dir + "/out.txt");
  }
  std::string LogText() const { return ReadIfThere(dir + "/commandpost.log"); }
  void Stop() { StopChild(pid); }
};

}  // namespace rp::webtest
