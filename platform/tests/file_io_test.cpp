#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_io.h"
#include "platform/testing/test_support.h"

namespace rp::platform {
namespace {

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The id of a process that has ended (a child reaped at once).
pid_t DeadPid() {
  // The child exits at once and is reaped, so its id names an ended process.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(FileIo, AtomicWriteLeavesOnlyTheFile) {
  std::string dir = rp::testing::ScratchDir("atomic");
  WriteFileAtomic(dir + "/a.ini", "one");
  WriteFileAtomic(dir + "/a.ini", "two");
  EXPECT_EQ(ReadFileBytes(dir + "/a.ini"), "two");
  EXPECT_EQ(Names(dir), std::vector<std::string>{"a.ini"});
}

TEST(FileIo, TemporaryFilesOfEndedWritersGoOnTheNextWrite) {
  std::string dir = rp::testing::ScratchDir("stale");
  // The test process's parent serves as a writer that is still running.
  const std::string dead = std::to_string(DeadPid()), alive = std::to_string(::getppid());
  for (const std::string& name : std::vector<std::string>{"a.ini.tmp." + dead, "a.ini.tmp." + dead + ".77", "a.ini.tmp." + alive,
                                  "a.ini.tmp.x", "b.ini.tmp." + dead})
    WriteFileAtomic(dir + "/" + name, "partial");
  WriteFileAtomic(dir + "/a.ini", "whole");
  // A running writer's file, a name that is no process id and another file's temporary stay.
  std::vector<std::string> expected{"a.ini", "a.ini.tmp." + alive, "a.ini.tmp.x", "b.ini.tmp." + dead};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(dir), expected);
}

TEST(FileIo, FailedWriteKeepsTheOldFile) {
  std::string dir = rp::testing::ScratchDir("keep");
  WriteFileAtomic(dir + "/a.ini", "old");
  std::filesystem::create_directory(dir + "/a.ini.d");
  // A missing folder makes the write throw rather than being created.
  EXPECT_THROW(WriteFileAtomic(dir + "/missing/a.ini", "new"), std::runtime_error);
  EXPECT_THROW(WriteFileAtomic(dir + "/a.ini.d", "new"), std::runtime_error);  // a folder is not replaced
  EXPECT_EQ(ReadFileBytes(dir + "/a.ini"), "old");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"a.ini", "a.ini.d"}));
}

}  // namespace
}  // namespace rp::platform
