// GoogleTest main for every test of the suite: each test process works in its own home and
// runtime folders, so tests never see each other's registry, ini files or desktop.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  char homeTemplate[] = "/tmp/rp-test-home-XXXXXX";
  char runTemplate[] = "/tmp/rp-test-run-XXXXXX";
  const char* home = ::mkdtemp(homeTemplate);
  const char* run = ::mkdtemp(runTemplate);
  if (!home || !run) return 2;
  ::setenv("RALLYPOINT_HOME", home, 1);
  ::setenv("RALLYPOINT_RUNTIME_DIR", run, 1);
  // Where the built programs and the sources are, unless the caller says otherwise.
  ::setenv("RALLYPOINT_BIN", RP_BUILD_BIN_DIR, 0);
  ::setenv("RALLYPOINT_SOURCE", RP_SOURCE_DIR, 0);
  ::setenv("RALLYPOINT_WINDOWS_BIN", RP_WINDOWS_BIN_DIR, 0);
  ::setenv("RALLYPOINT_WINDOWS_BIN64", RP_WINDOWS_BIN64_DIR, 0);
  // Windows are drawn offscreen unless the caller picked a display (the screenshot script does).
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu", 0);
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!::getenv("RALLYPOINT_KEEP_TEST_DIRS")) {
    std::filesystem::remove_all(home, ec);
    std::filesystem::remove_all(run, ec);
  }
  return rc;
}
