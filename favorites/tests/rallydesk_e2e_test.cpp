// rallydesk in terminal mode as a user runs it: a copy of the program in its own folder, live
// responders on loopback, the favorites file beside the program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

#include "platform/file_io.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"
#include "shared/tests/client_udp_responder.h"
#include "shared/unitZarn2Tools.h"
#include "shared/unitZarnPlayerFile.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

using testing::Behaviour;
using testing::ServerInfo;
using testing::ShortReply;
using testing::UdpResponder;

struct ProgramRun {
  // Stays -1 when the shell did not exit normally.
  int code = -1;
  std::string output;
};

class RallydeskTest : public ::testing::Test {
 protected:
  // Each test copies the built program into a fresh scratch folder, so the table and favorites
  // files land beside that copy. A 300 ms receive time-out keeps silent servers short; the verbose
  // refresh and the settings list expect that 300 in their text.
  void SetUp() override {
    dir_ = rp::testing::ScratchDir("rallydesk");
    std::filesystem::copy_file(rp::testing::BinDir() + "/rallydesk", dir_ + "/rallydesk");
    platform::Registry reg(platform::Hive::LocalMachine);
    ASSERT_TRUE(reg.OpenKey(kClientRegistryKey, true));
    reg.WriteInteger("UdpRecvTimeout", 300);
  }
  // Runs the copy through the shell with popen. The input is fed by a here-document quoted 'EOF',
  // so the shell expands nothing in it, and even an empty input sends one line. Output is read to
  // the end before pclose gives the exit status.
  ProgramRun Rallydesk(const std::string& args, const std::string& input = "") {
    // Standard error joins the output unless the arguments send it elsewhere.
    std::string errors = args.find("2>") == std::string::npos ? " 2>&1" : "";
    // The arguments are pasted unquoted, so callers wrap paths in single quotes themselves.
    std::string cmd = "'" + dir_ + "/rallydesk' " + args + errors + " <<'EOF'\n" + input + "\nEOF\n";
    ProgramRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
  }
  std::string dir_;
};

// On failure it prints the whole text searched.
#define EXPECT_HAS(text, part) EXPECT_NE((text).find(part), std::string::npos) << (text)

// --help exits 0. Without /genbin no game table exists, so --lists exits 1 naming the missing
// file. An unknown option exits 2.
TEST_F(RallydeskTest, HelpAndMissingGameTable) {
  ProgramRun help = Rallydesk("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_HAS(help.output, "Usage: rallydesk [GAME]");
  // Each game word with the game it means; rpgames names the rows by the same words.
  std::string rpgames;
  {
    FILE* p = ::popen(("'" + rp::testing::BinDir() + "/rpgames'").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) rpgames.append(buf, n);
    ::pclose(p);
  }
  const std::pair<const char*, const char*> games[] = {
      {"zarn2", "Stormline 2"},        {"zarn3", "Stormline Ironveil"},     {"zarn4", "Stormline Redknife"},
      {"zarn5", "Stormline Duskrotor"}, {"zarn2demo", "Stormline 2 (Demo)"}, {"zarn2104", "Stormline 2 (1.04.26)"}};
  for (const auto& [word, title] : games) {
    std::string w = word;
    // Words are padded to 12 columns, for example "zarn2104" gets 4 spaces. Help rows are indented
    // by two spaces and each ends at its title.
    EXPECT_HAS(help.output, "  " + w + std::string(12 - w.size(), ' ') + title + "\n");
    EXPECT_HAS(rpgames, " " + w + std::string(12 - w.size(), ' ') + title);
  }
  // rpgames names the last row by its short word only.
  EXPECT_EQ(rpgames.find("zarn210426"), std::string::npos) << rpgames;
  EXPECT_HAS(help.output, "--setting NAME[=VALUE]");
  ProgramRun missing = Rallydesk("--lists");
  EXPECT_EQ(missing.code, 1);
  EXPECT_HAS(missing.output, "Unable to locate ZARNPADCFG.BIN configuration.");
  EXPECT_HAS(missing.output, "zarnpadcfg.bin is missing; \"rallydesk /genbin\" writes the built-in game table there.");
  ProgramRun bad = Rallydesk("--frobnicate");
  EXPECT_EQ(bad.code, 2);
}

TEST_F(RallydeskTest, AddRefreshRemoveExportImportFromTheTerminal) {
  ServerInfo info;
  info.name = "Alpha Base";
  info.players = 6;
  info.password = true;
  // Alpha answers with a name, 6 players and a password; Bravo never answers.
  UdpResponder alpha(ShortReply(info));
  UdpResponder bravo("", Behaviour::Silent);

  // /genbin writes the built-in table beside the program, so every later run finds it; this run
  // also creates the favorites file.
  ProgramRun lists = Rallydesk("/genbin --lists");
  ASSERT_EQ(lists.code, 0) << lists.output;
  EXPECT_HAS(lists.output, "Default (0 servers)");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/zarn2fav.xml"));

  ProgramRun add = Rallydesk("--add " + alpha.Address());
  ASSERT_EQ(add.code, 0) << add.output;
  EXPECT_HAS(add.output, "Added Alpha Base (" + alpha.Address() + ") to Default");
  add = Rallydesk("--add " + bravo.Address() + " --name Bravo");
  ASSERT_EQ(add.code, 0) << add.output;

  ProgramRun refresh = Rallydesk("--refresh");
  ASSERT_EQ(refresh.code, 0) << refresh.output;
  // The row shows 6 of 16 players and TDM, then the password column "Yes" and the OK status.
  EXPECT_HAS(refresh.output, "Alpha Base                   6/16    TDM   ");
  EXPECT_HAS(refresh.output, " Yes " + alpha.Address());
  EXPECT_HAS(refresh.output, " OK\n");
  EXPECT_HAS(refresh.output, "Bravo");
  EXPECT_HAS(refresh.output, "Did not respond.");

  ProgramRun exp = Rallydesk("--export '" + dir_ + "/clan.xml'");
  ASSERT_EQ(exp.code, 0) << exp.output;
  ProgramRun imp = Rallydesk("--import '" + dir_ + "/clan.xml'");
  ASSERT_EQ(imp.code, 0) << imp.output;
  // The imported list takes its name from the exported file, clan.xml.
  EXPECT_HAS(imp.output, "Imported list clan");

  ProgramRun status = Rallydesk("--status 'Alpha Base'");
  ASSERT_EQ(status.code, 0) << status.output;
  EXPECT_HAS(status.output, "Alpha Base                   6/16    TDM");
  EXPECT_HAS(status.output, "Cheat Blocker");
  ProgramRun unknown = Rallydesk("--status nobody");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_HAS(unknown.output, "No server \"nobody\" in the list \"Default\".");

  // The lower-case name removes Bravo, leaving Default with one server while clan keeps both.
  ProgramRun remove = Rallydesk("--remove bravo");
  ASSERT_EQ(remove.code, 0) << remove.output;
  ProgramRun show = Rallydesk("--lists");
  EXPECT_HAS(show.output, "Default (1 servers)");
  EXPECT_HAS(show.output, "clan (2 servers)");

  // A list name asked for on the console when both names are taken.
  imp = Rallydesk("--import '" + dir_ + "/clan.xml'", "Third");
  EXPECT_EQ(imp.code, 0) << imp.output;
  EXPECT_HAS(imp.output, "Imported list Third");
  ProgramRun refused = Rallydesk("--delete-list Default");
  EXPECT_EQ(refused.code, 1);
  EXPECT_HAS(refused.output, "Default list cannot be removed.");
  // The zarn2 client refuses a zarn3 link and exits 1.
  ProgramRun zarn3 = Rallydesk("--add 'zarn3:NK=whatever&CK=&'");
  EXPECT_EQ(zarn3.code, 1);
  EXPECT_HAS(zarn3.output, "Unable to import non-Zarn2 link into Rallypoint 2.");
}

TEST_F(RallydeskTest, TerminalSaysWhatHappenedAndOverwritesNothing) {
  ServerInfo info;
  info.name = "Alpha Base";
  UdpResponder alpha(ShortReply(info));
  UdpResponder silent("", Behaviour::Silent);
  ASSERT_EQ(Rallydesk("/genbin --lists").code, 0);

  // A server that does not answer is added under the given name, and the user is told.
  ProgramRun add = Rallydesk("--add " + silent.Address());
  EXPECT_EQ(add.code, 0) << add.output;
  EXPECT_HAS(add.output, "Added Untitled (" + silent.Address() + ") to Default");
  EXPECT_HAS(add.output, "the server did not answer; it was added under the name \"Untitled\"");
  // Adding it again changes nothing and does not claim it was added.
  ASSERT_EQ(Rallydesk("--add " + alpha.Address() + " --name Mine").code, 0);
  // The address is already in Default, so no second entry is made and no "Added" line printed.
  add = Rallydesk("--add " + alpha.Address() + " --name Other");
  EXPECT_EQ(add.code, 0) << add.output;
  EXPECT_EQ(add.output.find("Added"), std::string::npos) << add.output;
  EXPECT_HAS(add.output, "Alpha Base (" + alpha.Address() + ") is already in Default; nothing changed");

  // A server that never answered shows no figures.
  ProgramRun show = Rallydesk("--show");
  // Dashes stand in for figures a server never sent, and no "0/0" is printed.
  EXPECT_HAS(show.output, "Untitled                     -       -     -     No  " + silent.Address());
  ProgramRun refresh = Rallydesk("--refresh");
  EXPECT_HAS(refresh.output, "Untitled                     -       -     -     No  " + silent.Address());
  EXPECT_EQ(refresh.output.find("0/0"), std::string::npos) << refresh.output;
  EXPECT_EQ(refresh.output.find("answered"), std::string::npos);  // no progress off a terminal without -v

  // Progress goes to standard error: asked, the time-out, one line per server with -v, answered.
  ProgramRun verbose = Rallydesk("--refresh -v 2>&1 >/dev/null");  // standard error only
  EXPECT_EQ(verbose.code, 0) << verbose.output;
  // Two servers and the 300 ms time-out set in SetUp.
  EXPECT_HAS(verbose.output, "Asking 2 servers of Default; waiting up to 300 ms for answers...\n");
  EXPECT_HAS(verbose.output, "  Alpha Base (" + alpha.Address() + "): answered in ");
  EXPECT_HAS(verbose.output, "  Untitled (" + silent.Address() + "): no answer (Did not respond.)\n");
  EXPECT_HAS(verbose.output, "1 of 2 answered.\n");
  EXPECT_EQ(verbose.output.find("Name "), std::string::npos);  // the table stays on standard output

  // --status exits 1 when the server did not answer; a refused port is said in words.
  ProgramRun status = Rallydesk("--status " + silent.Address());
  EXPECT_EQ(status.code, 1) << status.output;
  EXPECT_HAS(status.output, silent.Address() + " did not answer: 10060: unable able to receive. (timed out)");
  uint16_t closedPort = 0;
  {
    // The port of a responder that has been destroyed has nothing listening, so the query meets a
    // refusal rather than a time-out.
    UdpResponder gone("", Behaviour::Silent);
    closedPort = gone.Port();
  }
  status = Rallydesk("--status 127.0.0.1:" + std::to_string(closedPort));
  EXPECT_EQ(status.code, 1) << status.output;
  EXPECT_HAS(status.output, "10054: unable able to receive. (connection refused / port unreachable)");
  EXPECT_EQ(Rallydesk("--status " + alpha.Address()).code, 0);

  // --export keeps a file the user already has unless --force is given.
  platform::WriteFileAtomic(dir_ + "/notes.txt", "my own notes");
  // The existing file is kept: exit 1, and its bytes are unchanged.
  ProgramRun exp = Rallydesk("--export '" + dir_ + "/notes.txt'");
  EXPECT_EQ(exp.code, 1);
  EXPECT_HAS(exp.output, "notes.txt already exists; give --force to replace it");
  EXPECT_EQ(platform::ReadFileBytes(dir_ + "/notes.txt"), "my own notes");
  exp = Rallydesk("--export '" + dir_ + "/notes.txt' --force");
  EXPECT_EQ(exp.code, 0) << exp.output;
  EXPECT_HAS(platform::ReadFileBytes(dir_ + "/notes.txt"), "<serverlist");
}

TEST_F(RallydeskTest, SettingsFromTheShell) {
  // Lists both hives. A value set in SetUp shows beside its default; an unset one shows "(not
  // set)".
  ProgramRun list = Rallydesk("--setting");
  EXPECT_EQ(list.code, 0) << list.output;
  EXPECT_HAS(list.output, "HKEY_LOCAL_MACHINE\\Software\\Vtl\\zarn2fav\n");
  EXPECT_HAS(list.output, "  UdpRecvTimeout         300          default 1750     ms, receive time-out");
  EXPECT_HAS(list.output, "  UdpSendTimeout         (not set)    default 1000 ");
  EXPECT_HAS(list.output, "HKEY_CURRENT_USER\\Software\\Vtl\\zarn2fav\n");

  // The name matches regardless of case, and the stored name keeps its own spelling.
  ProgramRun set = Rallydesk("--setting udpsendtimeout=800");
  EXPECT_EQ(set.code, 0) << set.output;
  EXPECT_HAS(set.output, "HKEY_LOCAL_MACHINE\\Software\\Vtl\\zarn2fav\\UdpSendTimeout = 800\n");
  EXPECT_EQ(platform::RegistryReadInteger(platform::Hive::LocalMachine, kClientRegistryKey, "UdpSendTimeout", 0), 800);
  EXPECT_HAS(Rallydesk("--setting UdpSendTimeout").output, "UdpSendTimeout = 800\n");

  // A value that is not a number, or a name the client lacks, exits 1.
  ProgramRun bad = Rallydesk("--setting UdpSendTimeout=soon");
  EXPECT_EQ(bad.code, 1);
  EXPECT_HAS(bad.output, "UdpSendTimeout takes a whole number, not \"soon\".");
  ProgramRun unknown = Rallydesk("--setting Nothing=1");
  EXPECT_EQ(unknown.code, 1);
  EXPECT_HAS(unknown.output, "the client has no setting \"Nothing\"");

  // Passcode is stored in the current-user hive but only shown as "(set)", never echoed in the
  // listing.
  ProgramRun secret = Rallydesk("--setting Passcode=hush-hush");
  EXPECT_EQ(secret.code, 0);
  EXPECT_HAS(secret.output, "Passcode = (set)");
  EXPECT_EQ(Rallydesk("--setting").output.find("hush-hush"), std::string::npos);
  EXPECT_EQ(platform::RegistryReadString(platform::Hive::CurrentUser, kClientRegistryKey, "Passcode", ""), "hush-hush");

  // An empty value clears the setting.
  ProgramRun cleared = Rallydesk("--setting UdpSendTimeout=");
  EXPECT_HAS(cleared.output, "UdpSendTimeout = (not set)");
}

TEST_F(RallydeskTest, ErrorsNameTheirCauseAfterTheClientsText) {
  // Each error prints the client's line, then an indented line with its cause.
  ASSERT_EQ(Rallydesk("/genbin --lists").code, 0);
  struct Case {
    std::string args;
    std::string text, cause;
  } cases[] = {
      {"--list Clan --show", "rallydesk: Unable to load configuration node: serverlist[@name=\"Clan\"]\n",
       "  No list is named \"Clan\"; the lists are \"Default\".\n"},
      {"--import '" + dir_ + "/absent.xml'", "rallydesk: Unable to load export file.\n",
       "  Cannot open file \"" + dir_ + "/absent.xml\". No such file or directory\n"},
      {"zarn3 --import '" + dir_ + "/zarn2list.xml'", "rallydesk: Unable to import non-Zarn3 list into Rallypoint 3.\n",
       "  " + dir_ + "/zarn2list.xml holds a list of Stormline 2 (game-type 0); this is Stormline Ironveil.\n"},
  };
  // Exports the zarn2 Default list first, so the zarn3 case imports a real Stormline 2 list.
  ASSERT_EQ(Rallydesk("--export '" + dir_ + "/zarn2list.xml'").code, 0);
  for (const auto& c : cases) {
    ProgramRun r = Rallydesk(c.args);
    EXPECT_EQ(r.code, 1) << c.args;
    EXPECT_HAS(r.output, c.text + c.cause);
  }
  // The Duskrotor pages: the lobby address comes from the favorites file, which says so.
  ASSERT_EQ(Rallydesk("zarn5 --lists").code, 0);
  std::string fav = platform::ReadFileBytes(dir_ + "/zarn5fav.xml");
  size_t at = fav.find("gridmoor=\"");
  ASSERT_NE(at, std::string::npos) << fav;
  // at + 10 skips `gridmoor="` (10 characters); the length runs to the closing quote, so only the
  // value is replaced with a lobby address on port 1, where the download fails.
  fav.replace(at + 10, fav.find('"', at + 10) - at - 10, "http://127.0.0.1:1/dsrlobby2.htm");
  platform::WriteFileAtomic(dir_ + "/zarn5fav.xml", fav);
  ProgramRun pages = Rallydesk("zarn5 --server-pages");
  EXPECT_EQ(pages.code, 1);
  EXPECT_HAS(pages.output, "rallydesk: Unable to download Gridmoor web page.\n  ");
  EXPECT_HAS(pages.output, "(http://127.0.0.1:1/dsrlobby2.htm)\n  The lobby page's address "
                           "http://127.0.0.1:1/dsrlobby2.htm is the gridmoor setting of " + dir_ + "/zarn5fav.xml.\n");
  // A damaged favorites file: the client's text, then the file and the parser's line.
  platform::WriteFileAtomic(dir_ + "/zarn2fav.xml", "<?xml version=\"1.0\"?>\r\n<rallypoint>\r\n<settings\r\n");
  ProgramRun r = Rallydesk("--lists");
  EXPECT_EQ(r.code, 1);
  EXPECT_HAS(r.output, "rallydesk: Unable to load configuration.\n  " + dir_ + "/zarn2fav.xml: line ");
}

TEST_F(RallydeskTest, PlayersPrintsThePlayerFileAndRefusesADamagedOne) {
  std::string game = rp::testing::ScratchDir("players_game") + "/";
  // Points game 0's install folder at a scratch folder so GamePlayerFilePath resolves there.
  SetGameInstallDir(0, game);
  TZarnPlayerFile file(*PlayerFileLayoutOf(0));
  // "Caf\xE9" is stored as a single byte and expected in the output as UTF-8 \xC3\xA9.
  const char* names[] = {"Ace", "Bolt", "Caf\xE9", "Dune", "Echo"};
  for (int p = 0; p < kPlayerCount; ++p) file.SetName(p, names[p]);
  file.SetCode(0, PlayerFileLayoutOf(0)->kit[0], 11);  // SAW
  file.SetMessage(0, 0, "Go go go");
  platform::WriteFileAtomic(game + "zarn2.exe", "");
  std::string path = GamePlayerFilePath(0);
  file.Save(path);

  ProgramRun run = Rallydesk("zarn2 /genbin --players");
  EXPECT_EQ(run.code, 0);
  for (const char* n : {"1. Ace", "2. Bolt", "3. Caf\xC3\xA9", "4. Dune", "5. Echo"}) EXPECT_HAS(run.output, n);
  EXPECT_HAS(run.output, "Primary Weapon:       SAW");
  EXPECT_HAS(run.output, "F1  Go go go");

  std::string bytes = platform::ReadFileBytes(path);
  // 8000 of the 8848 bytes. The program refuses the file and leaves it unchanged.
  platform::WriteFileAtomic(path, bytes.substr(0, 8000));
  ProgramRun bad = Rallydesk("zarn2 --players");
  EXPECT_EQ(bad.code, 1);
  EXPECT_HAS(bad.output, path + " has 8000 bytes; a Stormline 2 player file has 8848");
  EXPECT_EQ(platform::ReadFileBytes(path), bytes.substr(0, 8000));

  // zarn5 has no player file layout, so --players exits 1.
  ProgramRun other = Rallydesk("zarn5 --players");
  EXPECT_EQ(other.code, 1);
  EXPECT_HAS(other.output, "Player editor not available for this game type.");
}

}  // namespace
}  // namespace rp
