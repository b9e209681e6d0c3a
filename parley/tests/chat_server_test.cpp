/*
 * Drives a TChatServer end to end over local sockets. A ServerFixture writes an ini file, starts
 * the server and reports its bound ports, and Peer clients send chat datagrams and then wait for
 * or inspect what comes back. The tests cover refused configurations, login texts and passwords,
 * broadcasts and private lines scoped to a channel, user and admin commands, punts and bans with
 * the ban file, idle reaping, directory publishing, several instances, the log layout and login
 * floods. Each test or table case builds a fresh fixture, so no server state carries over. A Peer
 * must Login before its Send or Command acts as a user.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "parley/tests/chat_test_support.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace rp {
namespace {

using chattest::Eventually;
using chattest::Peer;
using chattest::ServerFixture;
using chattest::WriteFile;

// Uses CRLF lines, and ListenPort=0 lets the system pick a free port. Channel2 carries a password
// after the comma, and the spaces around both parts are trimmed, so the login "\tsecret\tpw2"
// reaches it. Channel3 is empty and is skipped, so together with Lobby the instance has three
// channels.
const char* kBasicIni =
    "[Chat]\r\nListenPort=0\r\nAdminPassword=sesame\r\nPublishedName=Test Chat\r\n"
    "ChannelCount=3\r\nChannel1=Games\r\nChannel2= Secret , pw2 \r\nChannel3=\r\n";

// The constructor throws std::runtime_error both for an absent file and for a file with no [Chat]
// section, and the message ends with the path it was given.
TEST(ChatServer, RefusesAMissingFileOrChatSection) {
  std::string dir = rp::testing::ScratchDir("chat_missing");
  try {
    TChatServer s(dir + "/none.ini");
    // Reached only if the constructor returned instead of throwing.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to locate chat configuration: " + dir + "/none.ini");
  }
  // The file exists this time but holds only an [Other] section.
  WriteFile(dir + "/other.ini", "[Other]\r\nA=1\r\n");
  try {
    TChatServer s(dir + "/other.ini");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "Chat section not found in configuration: " + dir + "/other.ini");
  }
}

// Ports above 65535 and negative ports are rejected when Start runs. The message quotes the raw
// value and the section name.
TEST(ChatServer, RefusesAListenPortOutsideTheUdpRange) {
  struct Case {
    const char* port;
    const char* error;
  };
  const Case cases[] = {
      {"70000", "Invalid ListenPort 70000 in section [Chat]"},
      {"-5", "Invalid ListenPort -5 in section [Chat]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    // A fresh fixture per case, so a failed start in one case cannot affect the next.
    ServerFixture f("chat_badport");
    try {
      f.Start(std::string("[Chat]\r\nListenPort=") + c.port + "\r\n");
      FAIL() << "started on port " << f.Port();
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // A start that threw leaves no instance registered.
    EXPECT_TRUE(f.server->Instances().empty());
  }
}

TEST(ChatServer, LoginWelcomesAnnouncesAndListsUsers) {
  ServerFixture f("chat_login");
  // The notice is padded with spaces and a CRLF; the welcome shows it trimmed, after a blank line.
  WriteFile(f.dir + "/notice.txt", "  Be nice.  \r\n");
  f.Start(std::string(kBasicIni) + "ChatNotice=" + f.dir + "/notice.txt\r\n");
  Peer a(f.Port(), "alice"), b(f.Port(), "bob");
  // The login text holds tab-separated fields. Here the first field, the join password, is empty,
  // the second names the channel Games, and the channel password after it is empty.
  ASSERT_EQ(a.Login("\tGames\t"), ckLogin);
  // User ids start at 1 on a new server.
  EXPECT_EQ(a.id, 1);
  EXPECT_TRUE(a.WaitText(ckSay, "Welcome to Rallypoint Chat, server version: 1.2.3.4\r\n\r\nBe nice."));
  EXPECT_TRUE(a.WaitText(ckSay, "alice has joined the channel (Games)."));
  // The user list arrives as ckUserList. It lists the names with a tab between each, inside the
  // tags, carries the channel id of Games (1) and has userId -1 because the server sends it
  // itself.
  auto list = a.WaitFor([](const ChatDatagram& d) { return d.kind == ckUserList; });
  ASSERT_TRUE(list);
  EXPECT_EQ(list->text, "<USERS>\talice\t</USERS>");
  EXPECT_EQ(list->channelId, 1);
  EXPECT_EQ(list->userId, -1);

  // No tab: the whole text names the channel.
  ASSERT_EQ(b.Login(" games "), ckLogin);
  EXPECT_EQ(b.id, 2);
  // " games " still lands bob in Games: the name is trimmed and matched without regard to case, as
  // the two-name list shows.
  EXPECT_TRUE(a.WaitText(ckSay, "bob has joined the chat server."));
  EXPECT_TRUE(a.WaitText(ckUserList, "<USERS>\talice\tbob\t</USERS>"));
  EXPECT_EQ(f.Instance().UserCount(), 2);
  EXPECT_EQ(f.Instance().ChannelCount(), 3);  // Lobby, Games, Secret; the empty entry is skipped
}

// Each case gives extra ini lines, the login text, the answer kind expected, the text the refusal
// must carry, and the channel a successful login must land in.
TEST(ChatServer, LoginTextsAndRefusals) {
  struct Case {
    const char* extraIni;
    const char* loginText;
    int32_t answer;
    const char* refusalText;
    const char* channel;
  };
  // An empty or unknown channel falls back to Lobby. Channel names ignore case but channel
  // passwords do not, and a missing channel password is refused with ckChannelRefused naming the
  // channel. With JoinPassword set, the first tab field must match it, or ckServerRefused arrives
  // carrying the published name. A text with no tab supplies no join password, so it is refused as
  // well.
  const Case cases[] = {
      {"", "", ckLogin, "", "Lobby"},
      {"", "\tnowhere\t", ckLogin, "", "Lobby"},
      {"", "\tsecret\tpw2", ckLogin, "", "Secret"},
      {"", "\tSecret\tPW2", ckChannelRefused, "Secret", ""},
      {"", "\tSecret", ckChannelRefused, "Secret", ""},
      {"JoinPassword=letmein\r\n", "letmein\tGames\t", ckLogin, "", "Games"},
      {"JoinPassword=letmein\r\n", "wrong\tGames\t", ckServerRefused, "Test Chat", ""},
      {"JoinPassword=letmein\r\n", "Games", ckServerRefused, "Test Chat", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loginText);
    ServerFixture f("chat_refusals");
    f.Start(std::string(kBasicIni) + c.extraIni);
    Peer p(f.Port(), "carol");
    // The second peer's id shows afterwards whether the first login, refused or not, used up an
    // id.
    Peer other(f.Port(), "dave");
    int32_t answer = p.Login(c.loginText);
    EXPECT_EQ(answer, c.answer);
    if (answer == ckLogin) {
      EXPECT_TRUE(p.WaitText(ckSay, std::string("carol has joined the channel (") + c.channel + ")."));
      EXPECT_EQ(f.Instance().UserCount(), 1);
    } else {
      // The refusal datagram itself carries the channel name or the published server name.
      EXPECT_TRUE(p.Saw(answer, c.refusalText));
      EXPECT_EQ(f.Instance().UserCount(), 0);
    }
    // The id counter advanced even for a refused login.
    other.Login(std::string(c.extraIni).empty() ? "" : "letmein\t\t");
    // In the JoinPassword cases dave sends "letmein\t\t" so that his own login is accepted and
    // gets an id. The value 2 shows that carol's attempt took id 1.
    EXPECT_EQ(other.id, 2);
  }
}

TEST(ChatServer, SayReachesOnlyTheChannelAndPrivateGoesToTheFirstOfThatName) {
  ServerFixture f("chat_say");
  f.Start(kBasicIni);
  // Two peers share the name bob, so a private line to "bob" shows which of them receives it.
  Peer a(f.Port(), "alice"), b1(f.Port(), "bob"), b2(f.Port(), "bob"), c(f.Port(), "carol");
  a.Login("");
  b1.Login("");
  b2.Login("");
  // Carol sits in Games, so nothing sent in the Lobby should reach her.
  c.Login("Games");
  // Dropping the login traffic makes the waits below match only what the following sends produce.
  for (Peer* p : {&a, &b1, &b2, &c}) p->Clear();

  a.Send(ckSay, "hello lobby");
  auto got = b1.WaitText(ckSay, "hello lobby");
  ASSERT_TRUE(got);
  // A broadcast line carries the speaker's name and id, and channelId 0 for the Lobby.
  EXPECT_EQ(got->userName, "alice");
  EXPECT_EQ(got->userId, a.id);
  EXPECT_EQ(got->channelId, 0);
  // The speaker receives its own line back as well.
  EXPECT_TRUE(a.WaitText(ckSay, "hello lobby"));
  EXPECT_TRUE(b2.WaitText(ckSay, "hello lobby"));

  // "//" alone is a chat line.
  a.Send(ckSay, "//");
  EXPECT_TRUE(b1.WaitText(ckSay, "//"));

  // A private text is "name\ttext". Only the part after the tab is delivered, and the sender gets
  // it echoed back as a ckSay line.
  a.Send(ckPrivate, "bob\tpsst");
  auto priv = b1.WaitText(ckPrivate, "psst");
  ASSERT_TRUE(priv);
  EXPECT_EQ(priv->userName, "alice");
  auto echo = a.WaitText(ckSay, "psst");
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->userName, "alice");

  a.Send(ckPrivate, "carol\tnot here");  // other channel: nothing happens
  // With no tab there is no target, and nothing is sent.
  a.Send(ckPrivate, "no tab at all");
  // A typing notice reaches the others as a ckStatus text with userId -1.
  a.Send(ckTyping, "");
  auto status = b1.WaitFor([](const ChatDatagram& d) { return d.kind == ckStatus; });
  ASSERT_TRUE(status);
  EXPECT_EQ(status->text, "alice is typing a message.");
  EXPECT_EQ(status->userId, -1);
  // Reading everything still pending lets the Saw checks below prove that a datagram never came.
  b2.Drain();
  c.Drain();
  // The second bob shares the name but got no copy: the private line went only to the first user
  // of that name.
  EXPECT_FALSE(b2.Saw(ckPrivate, "psst"));
  EXPECT_FALSE(c.Saw(ckSay, "hello lobby"));
  EXPECT_FALSE(c.Saw(ckPrivate, "not here"));
  EXPECT_FALSE(a.Saw(ckSay, "not here"));
}

TEST(ChatServer, PingAnswersAndLogoutLeavesTheChannel) {
  ServerFixture f("chat_ping");
  f.Start(kBasicIni);
  Peer a(f.Port(), "alice"), b(f.Port(), "bob");
  a.Login("");
  b.Login("");
  a.Clear();
  b.Send(ckPing, "");
  // The ping answer goes back to the sender and carries its own user id.
  EXPECT_TRUE(b.WaitFor([&](const ChatDatagram& d) { return d.kind == ckPing && d.userId == b.id; }));
  b.Send(ckSay, "after ping");
  auto line = a.WaitText(ckSay, "after ping");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->sequence, 2);  // the speaker's keep-alive count: the one after login and this one
  b.Send(ckLogout, "");
  // A logout announces the departure with the channel name, and then sends the shortened user
  // list.
  EXPECT_TRUE(a.WaitText(ckSay, "bob has left the channel (Lobby)."));
  EXPECT_TRUE(a.WaitText(ckUserList, "<USERS>\talice\t</USERS>"));
  // The count is polled until it drops to 1.
  EXPECT_TRUE(Eventually([&] { return f.Instance().UserCount() == 1; }));
}

TEST(ChatServer, DatagramsFromAnotherAddressDoNotActForAUser) {
  ServerFixture f("chat_spoof");
  f.Start(kBasicIni);
  Peer victim(f.Port(), "victim"), other(f.Port(), "other");
  victim.Login("");
  other.Login("");
  other.Clear();
  // A separate socket reuses the victim's name. Below it also passes the victim's id explicitly.
  Peer spoofer(f.Port(), "victim");
  spoofer.Send(ckSay, "forged line", victim.id);
  // A forged command. The check at the end shows it did not set the victim's default password.
  spoofer.Send(ckSay, "//password stolen", victim.id);
  // The forged logout is ignored; both users are still counted.
  spoofer.Send(ckLogout, "", victim.id);
  victim.Send(ckSay, "real line");
  EXPECT_TRUE(other.WaitText(ckSay, "real line"));
  EXPECT_FALSE(other.Saw(ckSay, "forged line"));
  EXPECT_EQ(f.Instance().UserCount(), 2);
  spoofer.Drain();
  // The forged source gets no reply at all.
  EXPECT_TRUE(spoofer.history.empty());
  EXPECT_EQ(victim.Command("//admin"), "syntax: //admin [password].");  // no default password was set
}

TEST(ChatServer, CommandsForEveryone) {
  ServerFixture f("chat_commands");
  // The rules file starts with a blank line, and //rules shows the text trimmed.
  WriteFile(f.dir + "/rules.txt", "\r\nNo spam.\r\n");
  f.Start(std::string(kBasicIni) + "ChatRules=" + f.dir + "/rules.txt\r\n");
  Peer a(f.Port(), "alice"), b(f.Port(), "bob");
  a.Login("");
  b.Login("Games");
  struct Case {
    const char* line;
    const char* reply;
  };
  // Command words ignore case and trailing spaces. //go with no channel means the Lobby, where
  // alice already is. A channel password of the wrong case is denied like a missing one.
  // //password with no argument clears the default channel password, and with an argument sets it.
  const Case cases[] = {
      {"//channels", "Channel List:\r\n    Lobby, 1 user(s)\r\n    Games, 1 user(s)\r\n    Secret, 0 user(s)\r\n"},
      {"//where", "You are in this channel: Lobby"},
      {"//rules", "No spam."},
      {"//WHERE   ", "You are in this channel: Lobby"},
      {"//nosuch thing", "Unknown command request"},
      {"//admin", "syntax: //admin [password]."},
      {"//admin wrong", "Admin privileges have been denied."},
      {"//make room", "Error: you must become an admin to create channels."},
      {"//delete Games", "Error: you must become an admin to remove channels."},
      {"//punt 2 spam", "Admin privileges required."},
      {"//ban 2 spam", "Admin privileges required."},
      {"//postrules", "Admin privileges required."},
      {"//users", "You need to be an admin to execute this command."},
      {"//userdetail 2", "You need to be an admin to execute this command."},
      {"//go nowhere", "Error: Channel nowhere does not exist."},
      {"//go", "Error: You are already in that channel."},
      {"//go Secret", "Denied access, correct password required."},
      {"//go Secret PW2", "Denied access, correct password required."},
      {"//password", "Password is now cleared."},
      {"//password pw2", "Password is now set."},
  };
  for (const auto& c : cases) EXPECT_EQ(a.Command(c.line), c.reply) << c.line;
  EXPECT_FALSE(b.Saw(ckSay, "//where"));  // commands are not broadcast

  // With no chathelp.txt in the folder, the built-in help text comes back. Its first line and last
  // line are checked here.
  std::string help = a.Command("//help");
  EXPECT_EQ(help.rfind("Rallypoint Chat Help\r\n", 0), 0u);
  EXPECT_NE(help.find("//go channel password   enter a channel\r\n"), std::string::npos);
  const std::string last = "\r\n//help                  displays this help screen\r\n";
  EXPECT_EQ(help.substr(help.size() - last.size()), last);
  WriteFile(f.dir + "/chathelp.txt", " Local help. \r\n");
  // The file written after start is read when //help runs, and its text is trimmed.
  EXPECT_EQ(a.Command("//help"), "Local help.");

  // With the default password set above, //go Secret succeeds.
  a.Clear();
  // A lowercase channel name is matched, and the default password pw2 set earlier is used.
  a.Send(ckSay, "//go secret");
  EXPECT_TRUE(a.WaitText(ckSay, "alice has joined the channel (Secret)."));
  EXPECT_TRUE(a.WaitText(ckUserList, "<USERS>\talice\t</USERS>"));
  EXPECT_EQ(a.Command("//where"), "You are in this channel: Secret");
  // A wrong password is announced in the target channel.
  b.Clear();
  b.Send(ckSay, "//go Secret nope");
  // Alice, now in Secret, sees bob's failed attempt. Bob himself gets the denial.
  EXPECT_TRUE(a.WaitText(ckSay, "bob was denied access to channel."));
  EXPECT_TRUE(b.WaitText(ckSay, "Denied access, correct password required."));
  a.Clear();
  // //go with no argument takes her back to the Lobby.
  a.Send(ckSay, "//go");
  EXPECT_TRUE(a.WaitText(ckSay, "alice has joined the channel (Lobby)."));
}

TEST(ChatServer, AdminCommands) {
  ServerFixture f("chat_admin");
  WriteFile(f.dir + "/rules.txt", "Rule one.");
  f.Start(std::string(kBasicIni) + "ChatRules=" + f.dir + "/rules.txt\r\n");
  Peer admin(f.Port(), "root"), b(f.Port(), "bob");
  admin.Login("");
  b.Login("Games");
  // The password checked is the one set as AdminPassword.
  EXPECT_EQ(admin.Command("//admin sesame"), "Admin privileges have been enabled.");
  // The duplicate check ignores case.
  EXPECT_EQ(admin.Command("//make games"), "Error: channel already exists.");
  // The word after the name becomes the channel's password. The admin later enters Arena without
  // giving it.
  EXPECT_EQ(admin.Command("//make Arena key"), "Channel Arena was created.");
  // A //make with no name creates a channel with an empty name, so a second such //make finds it
  // already there.
  EXPECT_EQ(admin.Command("//make"), "Channel  was created.");
  EXPECT_EQ(admin.Command("//make"), "Error: channel already exists.");
  // One line per channel in order, and under each an indented line for each user with the user's
  // id. The reply ends with an empty line.
  EXPECT_EQ(admin.Command("//users"), "Lobby\r\n    root, 1\r\nGames\r\n    bob, 2\r\nSecret\r\nArena\r\n\r\n");
  std::string detail = admin.Command("//userdetail 2");
  // The last-message time varies from run to run, so only the fixed beginning of the detail text
  // is compared.
  EXPECT_EQ(detail.rfind("User(2): bob\r\n      admin: No\r\n    channel: Games\r\n   last msg: ", 0), 0u) << detail;
  EXPECT_EQ(detail.substr(detail.size() - 16), "\r\n   last seq: 1");  // the keep-alive after login
  EXPECT_EQ(admin.Command("//userdetail 99"), "Unable to locate user: 99");
  EXPECT_EQ(admin.Command("//delete nowhere"), "Error: channel does not exist.");
  // The name is matched without regard to case, and the Lobby is protected.
  EXPECT_EQ(admin.Command("//delete lobby"), "Error: Lobby channel cannot be removed.");

  // Admins enter passworded channels without the password.
  admin.Clear();
  admin.Send(ckSay, "//go Arena");
  EXPECT_TRUE(admin.WaitText(ckSay, "root has joined the channel (Arena)."));
  b.Clear();
  admin.Clear();
  // Given a user id, //postrules sends the rules to that user, here bob in Games.
  admin.Send(ckSay, "//postrules 2");
  EXPECT_TRUE(b.WaitText(ckSay, "Rule one."));
  admin.Send(ckSay, "//postrules");
  // With no id, the rules go to the admin's own channel, Arena, which has a non-zero id.
  EXPECT_TRUE(admin.WaitFor([](const ChatDatagram& d) { return d.text == "Rule one." && d.channelId != 0; }));

  // Deleting a channel moves its users into the Lobby.
  b.Clear();
  // The name ignores case; the reply uses the channel's stored name.
  EXPECT_EQ(admin.Command("//delete GAMES"), "Channel Games was removed.");
  EXPECT_TRUE(b.WaitText(ckSay, "bob has joined the channel (Lobby)."));
  EXPECT_TRUE(b.WaitText(ckUserList, "<USERS>\tbob\t</USERS>"));
  EXPECT_EQ(b.Command("//where"), "You are in this channel: Lobby");

  // A failed //admin takes the rights away; the default password is used without an argument.
  EXPECT_EQ(admin.Command("//admin nope"), "Admin privileges have been denied.");
  EXPECT_EQ(admin.Command("//users"), "You need to be an admin to execute this command.");
  // This sets the default password that a bare //admin then checks.
  admin.Command("//password sesame");
  EXPECT_EQ(admin.Command("//admin"), "Admin privileges have been enabled.");
}

TEST(ChatServer, AdminWithoutConfiguredPassword) {
  ServerFixture f("chat_noadmin");
  f.Start("[Chat]\r\nListenPort=0\r\n");
  Peer a(f.Port(), "alice");
  a.Login("");
  // With no AdminPassword in the ini, //admin fails whatever argument it is given.
  EXPECT_EQ(a.Command("//admin x"), "error: admin password has not be configured.");
}

TEST(ChatServer, PuntAndBan) {
  ServerFixture f("chat_ban");
  f.Start(kBasicIni);
  Peer admin(f.Port(), "root"), bob(f.Port(), "bob"), eve(f.Port(), "eve");
  admin.Login("");
  bob.Login("Games");
  eve.Login("Games");
  admin.Command("//admin sesame");
  // Both an id and a reason are required; a missing reason gives the same syntax reply.
  EXPECT_EQ(admin.Command("//punt"), "syntax: //punt userid reason");
  EXPECT_EQ(admin.Command("//punt 2"), "syntax: //punt userid reason");
  // A non-numeric id also gets the syntax reply.
  EXPECT_EQ(admin.Command("//ban x spam"), "syntax: //ban userid reason");
  // A well-formed request naming an unknown id.
  EXPECT_EQ(admin.Command("//punt 42 spam"), "Error: unable to locate user.");

  eve.Clear();
  bob.Clear();
  // The admin, the punted user and the rest of the channel all get the same punt line. The channel
  // also sees the leave line and the updated list.
  EXPECT_EQ(admin.Command("//punt 2 flooding"), "bob has been punted for flooding.");
  EXPECT_TRUE(bob.WaitText(ckSay, "bob has been punted for flooding."));
  EXPECT_TRUE(eve.WaitText(ckSay, "bob has left the channel (Games)."));
  EXPECT_TRUE(eve.WaitText(ckSay, "bob has been punted for flooding."));
  EXPECT_TRUE(eve.WaitText(ckUserList, "<USERS>\teve\t</USERS>"));
  bob.Send(ckSay, "still here?");  // its id is gone
  eve.Drain();
  EXPECT_FALSE(eve.Saw(ckSay, "still here?"));

  admin.Clear();
  admin.Send(ckSay, "//ban 3 cheating");
  // A ban sends the admin both the ban line and a note, and also records the source address.
  EXPECT_TRUE(admin.WaitText(ckSay, "eve has been banned for cheating."));
  EXPECT_TRUE(admin.WaitText(ckSay, "Ban is currently the same as punt!!!"));
  EXPECT_TRUE(f.server->IsBanned("127.0.0.1"));
  // Each ban appends one line to parley.ban: address, name and a timestamp, separated by tabs.
  auto lines = platform::SplitLines(platform::ReadFileBytes(f.dir + "/parley.ban"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("127.0.0.1\teve\t", 0), 0u);
  // The timestamp depends on the clock, so only the length of the line is compared.
  EXPECT_EQ(lines[0].size(), std::string("127.0.0.1\teve\t2026-01-01 00:00:00").size());
  // Banning an address already listed adds no second line.
  f.server->AddBan("again", "127.0.0.1");  // listed once only
  EXPECT_EQ(platform::SplitLines(platform::ReadFileBytes(f.dir + "/parley.ban")).size(), 1u);

  // The ban file is read at start; banned addresses are refused at login.
  f.server.reset();
  // Both forms are read: a blank line is skipped, and a bare address with spaces around it is
  // trimmed.
  WriteFile(f.dir + "/parley.ban", "\r\n127.0.0.1\teve\t2026-01-01 00:00:00\r\n  10.0.0.9  \r\n");
  f.Start(kBasicIni);
  EXPECT_TRUE(f.server->IsBanned("10.0.0.9"));
  Peer watcher(f.Port(), "watcher");
  Peer again(f.Port(), "eve");
  again.Login("");
  // The banned address gets a denial line that names the user, and no user is created.
  EXPECT_TRUE(again.Saw(ckSay, "eve was denied access to chat due to previous ban."));
  EXPECT_EQ(f.Instance().UserCount(), 0);
}

TEST(ChatServer, ABannedNameCannotAddBanLines) {
  ServerFixture f("chat_banname");
  f.Start(kBasicIni);
  // The name contains a CR, an LF and a tab.
  Peer evil(f.Port(), "x\r\n10.9.9.9\ty");
  Peer admin(f.Port(), "root");
  evil.Login("");
  admin.Login("");
  admin.Command("//admin sesame");
  admin.Clear();
  admin.Send(ckSay, "//ban " + std::to_string(evil.id) + " spam");
  ASSERT_TRUE(admin.WaitText(ckSay, "Ban is currently the same as punt!!!"));
  auto lines = platform::SplitLines(platform::ReadFileBytes(f.dir + "/parley.ban"));
  ASSERT_EQ(lines.size(), 1u);
  // Each CR, LF and tab in the name is written as a space, so the entry stays one line with three
  // fields.
  EXPECT_EQ(lines[0].rfind("127.0.0.1\tx  10.9.9.9 y\t", 0), 0u) << lines[0];
  f.server.reset();
  f.Start(kBasicIni);
  // On reload only the real source address is banned; the address inside the name is not.
  EXPECT_TRUE(f.server->IsBanned("127.0.0.1"));
  EXPECT_FALSE(f.server->IsBanned("10.9.9.9"));
}

TEST(ChatServer, ReaperRemovesIdleUsers) {
  ServerFixture f("chat_reaper");
  // A short reap interval makes the reaper check often.
  f.options.reapInterval = std::chrono::milliseconds(20);
  f.Start(kBasicIni);
  Peer idle(f.Port(), "idle"), keeper(f.Port(), "keeper");
  idle.Login("");
  keeper.Login("");
  keeper.Clear();
  f.Advance(90);
  // A private line from keeper does not refresh keeper's activity; the ping that follows does.
  keeper.Send(ckPrivate, "idle\tprivate lines do not count");
  keeper.Send(ckPing, "");
  ASSERT_TRUE(keeper.WaitFor([](const ChatDatagram& d) { return d.kind == ckPing; }));
  // Keeper's ping came between the two advances, so after the second one only idle has gone too
  // long without a keep-alive.
  f.Advance(90);
  EXPECT_TRUE(Eventually([&] { return f.Instance().UserCount() == 1; }));
  EXPECT_TRUE(keeper.WaitText(ckSay, "idle has left the channel (Lobby)."));
  EXPECT_TRUE(keeper.WaitText(ckUserList, "<USERS>\tkeeper\t</USERS>"));
}

TEST(ChatServer, PublishesItsStatusToTheDirectory) {
  ServerFixture f("chat_publish");
  Peer directory(1, "");  // only its socket is used
  f.options.publishInterval = std::chrono::milliseconds(30);
  // The publisher sends to this peer's port, at the address given by PublishingServer below.
  f.options.publishPort = directory.Port();
  // Setting JoinPassword makes the status report passworded=1.
  f.Start(std::string(kBasicIni) + "PublishingServer=127.0.0.1\r\nJoinPassword=x\r\n");
  Peer a(f.Port(), "alice");
  a.Login("x\t\t");
  ASSERT_TRUE(Eventually([&] { return f.Instance().UserCount() == 1; }));
  // The status text is no chat datagram; read it raw.
  std::string expected = std::string("Test Chat\tversion=1.2.3.4\tusers=1\tchannels=3\tpassworded=1\t") + '\0';
  bool seen = false;
  // Up to 100 reads of 100 ms each. Publishing repeats every 30 ms, so a packet sent after the
  // login carries users=1.
  for (int i = 0; i < 100 && !seen; ++i) seen = directory.ReceiveRaw(std::chrono::milliseconds(100)) == expected;
  EXPECT_TRUE(seen);
}

TEST(ChatServer, InstancesAreSeparateServers) {
  ServerFixture f("chat_instances");
  // The instance names are trimmed and the empty entry is dropped. Each instance reads its own
  // "Chat:name" section.
  f.Start(
      "[Chat]\r\nInstances= first , ,second\r\nListenPort=1\r\n"
      "[Chat:first]\r\nListenPort=0\r\n"
      "[Chat:second]\r\nListenPort=0\r\nJoinPassword=two\r\nPublishedName=Second\r\nChannelCount=1\r\nChannel1=Only\r\n");
  auto instances = f.server->Instances();
  ASSERT_EQ(instances.size(), 2u);
  EXPECT_EQ(instances[0]->Section(), "Chat:first");
  EXPECT_EQ(instances[1]->Section(), "Chat:second");
  // Port(i) is the bound port of the instance at index i.
  Peer a(f.Port(0), "a"), b(f.Port(1), "b");
  EXPECT_EQ(a.Login(""), ckLogin);
  // The second instance requires its own JoinPassword, and its refusal carries its own
  // PublishedName.
  EXPECT_EQ(b.Login(""), ckServerRefused);
  EXPECT_TRUE(b.Saw(ckServerRefused, "Second"));
  // "only" matches the channel "Only" despite the case.
  EXPECT_EQ(b.Login("two\tonly\t"), ckLogin);
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(b.id, 2);  // each instance counts its own ids; the refused login took 1
  EXPECT_EQ(instances[0]->ChannelCount(), 1);
  // The first instance has only the Lobby; the second has the Lobby plus Only.
  EXPECT_EQ(instances[1]->ChannelCount(), 2);
  EXPECT_EQ(instances[0]->UserCount(), 1);
  EXPECT_EQ(instances[1]->UserCount(), 1);
}

TEST(ChatServer, LogEntriesHaveThreeLines) {
  ServerFixture f("chat_log");
  f.Start("[Chat]\r\nListenPort=0\r\n");
  // Each Log call writes three lines: the timestamp followed by ": " and the source, then the
  // message, then 32 dashes.
  f.server->Log("TChatListenerThread", "ProcessMessage( 0006 ): boom");
  f.server->Log("TChatSenderThread", "second");
  auto lines = platform::SplitLines(platform::ReadFileBytes(f.dir + "/parley.log"));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0].size(), std::string("2026-01-01 00:00:00: TChatListenerThread").size());
  // The timestamp fills the first 19 characters, before ": ".
  EXPECT_EQ(lines[0].substr(19), ": TChatListenerThread");
  EXPECT_EQ(lines[1], "ProcessMessage( 0006 ): boom");
  EXPECT_EQ(lines[2], std::string(32, '-'));
  // The second entry starts at the fourth line, so its message is the fifth.
  EXPECT_EQ(lines[4], "second");
}

// A login answers a possibly forged source with one datagram of the login's size; the channel,
// the welcome and the user list follow the user's first datagram of its own.
TEST(ChatServer, UsersEnterTheirChannelAfterTheirFirstKeepAlive) {
  ServerFixture f("chat_proof");
  f.Start(kBasicIni);
  Peer a(f.Port(), "alice"), b(f.Port(), "bob");
  ASSERT_EQ(a.Login("\tGames\t"), ckLogin);
  a.Clear();
  // The login is sent raw with id -1 instead of through Login, so no keep-alive follows it.
  b.Send(ckLogin, "\tGames\t", -1);
  auto login = b.WaitFor([](const ChatDatagram& d) { return d.kind == ckLogin; });
  ASSERT_TRUE(login);
  b.Drain();
  EXPECT_EQ(b.history.size(), 1u);  // nothing but the answer
  // For 300 ms alice receives nothing about bob.
  EXPECT_FALSE(a.WaitFor([](const ChatDatagram& d) { return d.text.find("bob") != std::string::npos; },
                         std::chrono::milliseconds(300)));
  // The answer's userId is bob's new id; sending with it makes the ping count as bob's.
  b.id = login->userId;
  b.Send(ckPing, "");
  EXPECT_TRUE(a.WaitText(ckSay, "bob has joined the channel (Games)."));
  EXPECT_TRUE(b.WaitText(ckUserList, "<USERS>\talice\tbob\t</USERS>"));
  EXPECT_TRUE(b.WaitFor([](const ChatDatagram& d) { return d.text.rfind("Welcome to Rallypoint Chat", 0) == 0; }));
}

TEST(ChatServer, RepeatedLoginFromOneAddressAndPortRefreshesItsUser) {
  ServerFixture f("chat_relogin");
  f.Start(kBasicIni);
  Peer a(f.Port(), "alice"), b(f.Port(), "bob");
  a.Login("");
  b.Login("");
  a.Clear();
  b.Clear();
  // Only the datagrams after this index are counted.
  const size_t before = b.history.size();
  // Twenty logins come from the same address and port that bob already uses.
  for (int i = 0; i < 20; ++i) b.Send(ckLogin, "", -1);
  b.Send(ckSay, "still here");
  EXPECT_TRUE(a.WaitText(ckSay, "still here"));
  b.Drain();
  size_t answers = 0;
  for (size_t i = before; i < b.history.size(); ++i)
    if (const ChatDatagram& d = b.history[i]; d.kind == ckLogin) {
      ++answers;
      // Each answer carries bob's existing id, so no new user was made.
      EXPECT_EQ(d.userId, b.id);
    }
  EXPECT_EQ(answers, 20u);
  // Neither the join line nor the list is sent again.
  EXPECT_FALSE(a.Saw(ckSay, "bob has joined the channel (Lobby)."));
  EXPECT_FALSE(a.Saw(ckUserList, "<USERS>\talice\tbob\t</USERS>"));
  EXPECT_EQ(f.Instance().UserCount(), 2);
}

TEST(ChatServer, LoginsPerAddressAreBoundedPerSecondAndInNumber) {
  {
    ServerFixture f("chat_login_rate");
    // A frozen clock puts every login in the same second.
    const auto frozen = std::chrono::system_clock::now();
    f.options.now = [frozen] { return frozen; };  // one second for the whole test
    // The per-address bound is high, so here only the per-second limit can refuse logins.
    f.Start(std::string(kBasicIni) + "LoginsPerSecond=3\r\nMaxUsersPerAddress=100\r\n");
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 6; ++i) peers.push_back(std::make_unique<Peer>(f.Port(), "p" + std::to_string(i)));
    for (auto& p : peers) p->Send(ckLogin, "", -1);
    int answered = 0;
    for (auto& p : peers)
      if (p->WaitFor([](const ChatDatagram& d) { return d.kind == ckLogin; }, std::chrono::milliseconds(500))) ++answered;
    EXPECT_EQ(answered, 3);
    EXPECT_EQ(f.Instance().UserCount(), 3);
  }
  {
    ServerFixture f("chat_login_bound");
    // The per-second limit is high, so here only the per-address bound counts: the fifth and sixth
    // logins are refused.
    f.Start(std::string(kBasicIni) + "LoginsPerSecond=100\r\nMaxUsersPerAddress=4\r\n");
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 6; ++i) peers.push_back(std::make_unique<Peer>(f.Port(), "p" + std::to_string(i)));
    int answered = 0;
    for (auto& p : peers) answered += p->Login("") == ckLogin ? 1 : 0;
    EXPECT_EQ(answered, 4);
    Peer elsewhere(f.Port(), "far", "127.0.0.2");  // another address has its own bound
    EXPECT_EQ(elsewhere.Login(""), ckLogin);
    EXPECT_EQ(f.Instance().UserCount(), 5);
  }
}

// 1,000 logins from one address (most from one port, the rest from fifty) get back no more than
// they sent, and a user of the same address keeps chatting.
TEST(ChatServerUnderLoad, ALoginFloodCostsLittleAndOthersAreServed) {
  ServerFixture f("chat_flood");
  f.Start(kBasicIni);
  Peer alice(f.Port(), "alice"), bob(f.Port(), "bob");
  ASSERT_EQ(alice.Login(""), ckLogin);
  ASSERT_EQ(bob.Login(""), ckLogin);
  alice.Clear();
  std::vector<std::unique_ptr<Peer>> flood;
  // Fifty-one sockets: the first sends the first 500 logins, and each of the other fifty sends 10
  // of the rest, as chosen by 1 + i % 50.
  for (int i = 0; i < 51; ++i) flood.push_back(std::make_unique<Peer>(f.Port(), "flood"));
  size_t sent = 0, received = 0;
  ChatDatagram login;
  login.kind = ckLogin;
  login.userId = -1;
  login.userName = "flood";
  login.text = "\tLobby\t";
  // The datagram is encoded once and sent unchanged 1,000 times.
  const std::string bytes = EncodeChatDatagram(login);
  for (int i = 0; i < 1000; ++i) {
    flood[i < 500 ? 0 : 1 + i % 50]->SendRaw(bytes);
    sent += bytes.size();
    // A 20 ms pause after every 100 sends.
    if (i % 100 == 99) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bob.Send(ckSay, "through the flood");
  EXPECT_TRUE(alice.WaitText(ckSay, "through the flood"));
  for (auto& p : flood) {
    while (true) {
      // Each flood socket is read until a 200 ms read comes back empty.
      std::string r = p->ReceiveRaw(std::chrono::milliseconds(200));
      if (r.empty()) break;
      received += r.size();
    }
  }
  // The server sends back no more bytes than the flood sent it.
  EXPECT_LE(received, sent);
  EXPECT_LE(f.Instance().UserCount(), 32);  // the default bound per address
}

}  // namespace
}  // namespace rp
