// The Remote Lite page in headless Chromium (one browser for the whole program), driven over the
// DevTools protocol by chromium_e2e.py in a network namespace of its own. Screenshots go to
// build/screenshots.
#include <gtest/gtest.h>

#include <cstdlib>

#include "commandpost/password_hash.h"
#include "commandpost/tests/web_test_support.h"

namespace rp {
namespace {

TEST(WebPageChromium, PlayersPuntSendTextAndAForeignPost) {
  // Each probe runs through the shell and returns non-zero when the feature or module is absent,
  // so the test skips on such hosts instead of failing.
  if (std::system("unshare --net true > /dev/null 2>&1") != 0) GTEST_SKIP() << "no network namespaces here";
  if (std::system("command -v chromium > /dev/null 2>&1") != 0) GTEST_SKIP() << "chromium missing";
  if (std::system("/usr/bin/python3 -c 'import websocket' > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3-websocket missing";
  std::string work = testing::ScratchDir("browser");
  webtest::fs::create_directories(work + "/cp");
  // The commandpost configuration goes under work/cp and holds the single user admin, with a hash
  // of "pw" and level 21.
  platform::WriteFileAtomic(work + "/cp/commandpost.ini", "[Config]\r\nCommandKey=`\r\n[Users]\r\nadmin=" +
                                                              HashPassword("pw", 1000) + ",21\r\n");
  webtest::GameServer game;
  // One bot name carries HTML markup, an ampersand and both quote characters, so the page is given
  // a player name that would break unescaped HTML.
  game.Install("browser/game", "Alpha Base", "Hawk,<i>Fox&\"'</i>,Viper,Crow");
  platform::WriteFileAtomic(work + "/chromium_e2e.py", testing::SourceFile("commandpost/tests/chromium_e2e.py"));
  // The fresh network namespace has only a loopback interface, and it starts down, so it is raised
  // before python runs. stdout and stderr both go to browser.out.
  std::string command = "unshare --net sh -c 'ip link set lo up && exec /usr/bin/python3 " + work +
                        "/chromium_e2e.py --bin " + testing::BinDir() + " --work " + work + " --shots " +
                        RP_SCREENSHOT_DIR + "' > " + work + "/browser.out 2>&1";
  int rc = std::system(command.c_str());
  std::string out = webtest::ReadIfThere(work + "/browser.out");
  // Both the script's exit code and its closing line must hold; its whole output is attached to
  // any failure.
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("all browser checks passed"), std::string::npos) << out;
  // Each of these five screenshots must exist after the run.
  for (const char* shot : {"web_page_home.png", "web_page_markup_name.png", "web_page_punted.png",
                           "web_page_template.png", "web_page_foreign_post.png"})
    EXPECT_TRUE(webtest::fs::exists(std::string(RP_SCREENSHOT_DIR) + "/" + shot)) << shot;
}

}  // namespace
}  // namespace rp
