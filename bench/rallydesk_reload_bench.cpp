// Reloading a favorites list of many servers into the window: the controller reads the file and
// the list view is filled, offscreen. The anchor is the store's ReadList of the same file alone.
//
//   rallydesk_reload_bench [--servers N] [--runs N]      (default 2000 servers, 21 runs)
#include <QApplication>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <time.h>
#include <unistd.h>

#include "favorites/favorites_store.h"
#include "favorites/ui/formRallypointMain.h"
#include "platform/desktop.h"
#include "platform/qt/desktop_window.h"
#include "shared/unitZarn2Tools.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers every query as cancelled and drops every message, so nothing waits for a user during the
// run.
struct SilentPrompt : rp::IPrompt {
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  void ShowMessage(const std::string&) override {}
  void Status(const std::string&) override {}
  void BringToFront() override {}
};

// CPU time of the calling thread: on a machine shared with other work, wall time shows the
// waiting for the processor too.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Takes a copy and sorts it. With an even count it returns the upper middle value; with 21 runs it
// returns the element at index 10.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A favorites file whose first list holds `servers` servers with answered status.
void WriteFavorites(const std::string& path, int servers) {
  // A separate store writes the file before the window exists, so the window reads it like any
  // saved favorites file.
  SilentPrompt prompt;
  rp::TFavoritesStore store(0, path, prompt);
  store.EnsureFile();
  rp::TXmlDocument doc;
  xmlNodePtr list = store.FavoritesDocument(doc, "serverlist[@name='Default']");
  for (int i = 0; i < servers; ++i) {
    rp::TRallypointStats e;
    e.gameIndex = 0;
    e.address = "10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." +
                std::to_string(i % 256) + ":" + std::to_string(3568 + i % 7);
    e.nk = rp::EncodeGridmoorKey(e.address, 0);
    e.serverName = "Server " + std::to_string(i);
    e.playerCount = i % 17;
    e.playerMaximum = 16;
    e.gameType = i % 9;
    e.ping = 20 + i % 180;
    e.version = "1.2.3";
    e.current = true;
    rp::WriteServerStats(list, e);
  }
  store.SaveFavorites(doc);
}

}  // namespace

int main(int argc, char** argv) {
  int servers = 2000, runs = 21;
  // Arguments are read in pairs, so unknown flags are skipped. atoi turns a non-number into 0.
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--servers") == 0) servers = std::atoi(argv[i + 1]);
    else if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
  }
  // --help is honoured only as the first argument.
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0)) {
    std::printf("usage: rallydesk_reload_bench [--servers N] [--runs N]\n");
    return 0;
  }
  // The last argument 0 keeps any value the caller already set.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
  std::string dir = std::filesystem::temp_directory_path() / ("rallydesk_reload_bench." + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // Unless the caller set them, the home and runtime folders point at the temporary folder, which
  // is removed at the end.
  if (!std::getenv("RALLYPOINT_HOME")) setenv("RALLYPOINT_HOME", dir.c_str(), 1);
  if (!std::getenv("RALLYPOINT_RUNTIME_DIR")) setenv("RALLYPOINT_RUNTIME_DIR", dir.c_str(), 1);
  // The game table is filled before the favorites file name for game 0 is looked up.
  rp::GameTable() = rp::BuiltInGameTable();
  const std::string path = dir + "/" + rp::GameFavoritesFileName(0);
  WriteFavorites(path, servers);

  rp::PrepareBrowserEngine();
  QApplication app(argc, argv);
  rp::platform::TDesktopQueuePump pump(rp::platform::Desktop::Default());
  rp::TFormOptions options;
  options.favoritesPath = path;
  options.listen = false;
  options.browse = false;
  rp::TRallypointForm form(options, pump);
  form.resize(1000, 700);
  form.show();
  // Lets the first show and layout finish, so the first timed round does not pay for them.
  QApplication::processEvents();

  SilentPrompt prompt;
  rp::TFavoritesStore store(0, path, prompt);
  std::vector<double> anchor, window, anchorCpu, windowCpu;
  size_t rows = 0;
  // Each round times the store's read of the list alone, then the controller's reload plus the
  // event processing that fills the view. Both parts are measured in steady-clock wall time and
  // thread CPU time.
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    double c0 = ThreadCpuMs();
    rows = store.ReadList("Default").size();
    auto t1 = Clock::now();
    double c1 = ThreadCpuMs();
    form.Controller().Reload();
    QApplication::processEvents();  // the view paints what it was given
    auto t2 = Clock::now();
    double c2 = ThreadCpuMs();
    anchor.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    window.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    anchorCpu.push_back(c1 - c0);
    windowCpu.push_back(c2 - c1);
  }
  int shown = form.lvFavorites->topLevelItemCount();
  std::printf("servers %d, rows read %zu, rows shown %d, runs %d\n", servers, rows, shown, runs);
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  std::printf("store ReadList (anchor)      wall median %7.1f ms  best %7.1f ms   cpu median %7.1f ms\n",
              Median(anchor), best(anchor), Median(anchorCpu));
  std::printf("window reload (read + view)  wall median %7.1f ms  best %7.1f ms   cpu median %7.1f ms"
              "  (goal: under 50 ms)\n",
              Median(window), best(window), Median(windowCpu));
  std::filesystem::remove_all(dir);
  // Exits with 1 when the view shows a different number of rows than the servers written.
  return shown == servers ? 0 : 1;
}
