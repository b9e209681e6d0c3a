// Writers killed in the middle of their writes, in a loop: the command server's ini file, a
// registry hive, the chat server's ban file and a favorites refresh. Each writer runs the program's
// own write routine in a child process that writes over and over until it is killed; afterwards
// every file loads, holds one of the states a whole write leaves, and no temporary file stays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "favorites/favorites_store.h"
#include "parley/unitChatServer.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "platform/text.h"
#include "shared/unitZarn2Tools.h"

namespace rp {
namespace {

constexpr int kRounds = 50;  // per writer

int TempFiles(const std::string& dir) {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find(".tmp.") != std::string::npos) ++n;
  return n;
}

// Runs write(i) for i = 0, 1, ... in a child until it is killed after a random short time, then
// checks; kRounds times. The last check runs after one more whole write in this process.
void KillLoop(const std::string& dir, const std::function<void(int)>& write, const std::function<void()>& check) {
  std::mt19937 random(42);
  for (int round = 0; round < kRounds; ++round) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0;; ++i) write(round * 100000 + i);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    SCOPED_TRACE("round " + std::to_string(round));
    check();
    // A writer killed between naming its file and the rename leaves that one name, which the
    // next write removes.
    EXPECT_LE(TempFiles(dir), 1);
    if (::testing::Test::HasFailure()) return;
  }
  write(-1);
  check();
  EXPECT_EQ(TempFiles(dir), 0);
}

// Two sizes, so a torn write would show.
std::string Content(int i) { return std::string(i % 2 ? 9000 : 30, static_cast<char>('a' + (i & 7))); }
bool IsContent(const std::string& v) {
  return (v.size() == 9000 || v.size() == 30) && v.find_first_not_of(v.empty() ? 'a' : v[0]) == std::string::npos;
}

TEST(KilledWriters, CommandServerIniFile) {
  std::string dir = testing::ScratchDir("kill_ini");
  const std::string path = dir + "/commandpost.ini";
  platform::IniFile(path).WriteString("Users", "admin", Content(0));
  KillLoop(
      dir, [&](int i) { platform::IniFile(path).WriteString("Users", "admin", Content(i)); },
      [&] {
        platform::IniFile ini(path);
        EXPECT_TRUE(IsContent(ini.ReadString("Users", "admin", ""))) << ini.ReadString("Users", "admin", "").size();
      });
}

TEST(KilledWriters, RegistryHive) {
  using platform::Hive;
  using platform::Registry;
  const std::string file = Registry::HiveFile(Hive::CurrentUser);
  auto write = [](int i) {
    Registry r(Hive::CurrentUser);
    r.OpenKey("Software\\Rallypoint\\Kill", true);
    r.WriteString("Value", Content(i));
  };
  write(0);
  KillLoop(platform::DirectoryOf(file), write, [] {
    Registry r(Hive::CurrentUser);
    ASSERT_TRUE(r.OpenKeyReadOnly("Software\\Rallypoint\\Kill"));
    EXPECT_TRUE(IsContent(r.ReadString("Value")));
  });
}

TEST(KilledWriters, ChatBanFile) {
  std::string dir = testing::ScratchDir("kill_ban");
  const std::string ini = dir + "/parley.ini";
  platform::WriteFileAtomic(ini, "[Chat]\r\nListenPort=0\r\n");
  ChatServerOptions options;
  options.programPath = dir + "/parley";
  options.version = "1.0.0.0";
  size_t lines = 0;
  KillLoop(
      dir,
      [&](int i) {
        static std::unique_ptr<TChatServer> server;  // one per child: it reads the ban file once
        if (!server) server = std::make_unique<TChatServer>(ini, options);
        server->AddBan("user" + std::to_string(i), "10." + std::to_string(i / 65536 % 250) + "." +
                                                       std::to_string(i / 256 % 256) + "." + std::to_string(i % 256));
      },
      [&] {
        std::string text = platform::FileExists(dir + "/parley.ban") ? platform::ReadFileBytes(dir + "/parley.ban") : "";
        std::vector<std::string> all = platform::SplitLines(text);
        while (!all.empty() && all.back().empty()) all.pop_back();
        for (const std::string& line : all) EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2) << line;
        EXPECT_GE(all.size(), lines);  // the bans of earlier rounds are all still there
        lines = all.size();
      });
}

TEST(KilledWriters, FavoritesRefresh) {
  GameTable() = BuiltInGameTable();
  std::string dir = testing::ScratchDir("kill_favorites");
  const std::string path = dir + "/zarn2fav.xml";
  TScriptedPrompt prompt;
  TFavoritesStore(0, path, prompt).EnsureFile();
  KillLoop(
      dir,
      [&](int i) {
        TFavoritesStore store(0, path, prompt);
        // A list of no servers refreshes without waiting for answers; the list names change the
        // file between refreshes.
        if (i % 2) {
          store.AddList("Round" + std::to_string(i));
        } else {
          for (const std::string& name : store.ListNames())
            if (name != "Default") store.DeleteList(name);
        }
        store.RefreshListStats("Default");
      },
      [&] {
        TXmlDocument doc;
        ASSERT_TRUE(doc.LoadFile(path));
        EXPECT_FALSE(TFavoritesStore(0, path, prompt).ListNames().empty());
      });
}

}  // namespace
}  // namespace rp
