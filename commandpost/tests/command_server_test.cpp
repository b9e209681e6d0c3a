// The command loop over real loopback connections, with the client library and raw sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <vector>
#include <thread>

#include "commandpost/command_client.h"
#include "commandpost/command_post.h"
#include "commandpost/command_server.h"
#include "commandpost/password_hash.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

// A plain socket to send hand-made requests and see exactly what comes back.
class RawConnection {
 public:
  // When `from` is given, the socket is bound to that local address (port 0, so an ephemeral one)
  // before connecting. The server then sees a different peer address, such as 127.0.0.2. A failed
  // connect is recorded as a test failure, not an abort.
  explicit RawConnection(uint16_t port, const char* from = nullptr) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (from) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &local.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE() << "connect";
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Closes with a reset instead of an orderly end.
  void ResetClose() {
    // Linger on with a zero timeout makes close send a reset. The server then sees a connection
    // error instead of end of stream.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    ::close(fd_);
    // Marks the socket closed so the destructor does not close it a second time.
    fd_ = -1;
  }
  // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE in the
  // test process. ASSERT_EQ here returns only from Send.
  void Send(const void* p, size_t n) { ASSERT_EQ(::send(fd_, p, n, MSG_NOSIGNAL), static_cast<ssize_t>(n)); }
  void Send(const TCommandRequest& r) { Send(&r, sizeof r); }
  // Exactly n bytes, or fewer when the connection ends or 5 s pass.
  std::string Read(size_t n) {
    // Each recv asks only for the bytes still wanted, so no part of a following answer is
    // consumed. A quiet socket ends the loop after a 5 s poll.
    std::string out;
    while (out.size() < n) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) break;
      char buf[4096];
      ssize_t k = ::recv(fd_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (k <= 0) break;
      out.append(buf, static_cast<size_t>(k));
    }
    return out;
  }
  // The reply is zero-filled first, so a short read shows zeros plus a failed size check instead
  // of stale memory.
  TCommandReply Reply() {
    std::string b = Read(sizeof(TCommandReply));
    TCommandReply r;
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(b.size(), sizeof r);
    std::memcpy(&r, b.data(), std::min(b.size(), sizeof r));
    return r;
  }
  // True when the server has closed the connection (within 5 s).
  bool ClosedByServer() {
    // Returns true only when the server ends the stream. A timeout, or data arriving instead,
    // gives false, and in the data case one byte is consumed.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, 0) == 0;
  }
  // Login request layout: the name goes in a 32-byte field at offset 8 and the password in a
  // 32-byte field at offset 40.
  TCommandReply Login(const std::string& name, const std::string& pw) {
    TCommandRequest r = NewRequest(cmdLogin);
    SetRequestText(r, 8, 32, name);
    SetRequestText(r, 40, 32, pw);
    Send(r);
    return Reply();
  }

 private:
  int fd_ = -1;
};

// Starts a real CommandPost and CommandServer on a loopback ephemeral port, over an ini holding
// five users at levels 21, 15, 5, 0 and 20.
class CommandServerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(1000); }
  // Tests that need other options call Stop and then Start again. Start replaces dir_, post_ and
  // server_, and `tune` runs last, so it can override any option set here.
  void Start(int idleWaitMs, const std::function<void(CommandServerOptions&)>& tune = {}) {
    dir_ = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Low iteration counts keep the fixture fast; the format is the server's own.
    platform::WriteFileAtomic(dir_ + "/commandpost.ini",
                              "[Users]\r\n"
                              "admin=" + HashPassword("Admin-Pw", 1000) + ",21\r\n"
                              "op=" + HashPassword("op-pw", 1000) + ",15\r\n"
                              "mod=" + HashPassword("mod-pw", 1000) + ",5\r\n"
                              "viewer=" + HashPassword("view-pw", 1000) + ",0\r\n"
                              "useradmin=" + HashPassword("ua-pw", 1000) + ",20\r\n");
    CommandPostOptions o;
    o.directory = dir_;
    post_ = std::make_unique<CommandPost>(o);
    CommandServerOptions so;
    so.address = "127.0.0.1";
    // Port 0 lets the system choose; Port() gives the real one after Start.
    so.port = 0;
    so.idleWaitMs = idleWaitMs;
    // maxExtendedLength 4096 sets the bound tested with a length of 4097.
    so.maxExtendedLength = 4096;
    if (tune) tune(so);
    server_ = std::make_unique<CommandServer>(*post_, so);
    server_->Start();
  }
  // Tests that restart the server rely on TearDown stopping only the last one started.
  void TearDown() override { server_->Stop(); }
  // Without a user this only connects. A failed login surfaces as an exception from Client, which
  // is what the ErrorText checks below rely on.
  std::unique_ptr<CommandClient> Client(const std::string& user = {}, const std::string& pw = {}) {
    auto c = std::make_unique<CommandClient>();
    c->Connect("127.0.0.1", server_->Port());
    if (!user.empty()) c->Login(user, pw);
    return c;
  }
  std::string Log() { return platform::ReadFileBytes(post_->LogPath()); }

  std::string dir_;
  std::unique_ptr<CommandPost> post_;
  std::unique_ptr<CommandServer> server_;
};

TEST_F(CommandServerTest, LoginComparesNameWithoutCaseAndPasswordExactly) {
  RawConnection ok(server_->Port());
  // The leading spaces and upper case in "  ADMIN" still match "admin". Every reply is 256 bytes
  // and echoes the command.
  TCommandReply r = ok.Login("  ADMIN", "Admin-Pw");
  EXPECT_EQ(r.Size, 256);
  EXPECT_EQ(r.Command, cmdLogin);
  EXPECT_EQ(r.Result, 0);
  EXPECT_EQ(r.Value, 21);

  struct Case {
    const char* name;
    const char* password;
    const char* text;
  } failures[] = {
      {"admin", "admin-pw", "Unable to login as user."},
      {"nobody", "x", "Failed to login."},
      {"x\r\nforged", "x", "Failed to login."},
  };
  // The first case differs from the real password only in letter case, so it fails as a wrong
  // password. Every failed login is answered and then closed by the server.
  for (const auto& f : failures) {
    RawConnection c(server_->Port());
    TCommandReply fr = c.Login(f.name, f.password);
    EXPECT_EQ(fr.Result, -1);
    EXPECT_STREQ(fr.Text, f.text);
    EXPECT_TRUE(c.ClosedByServer()) << f.text;
  }
  std::string log = Log();
  EXPECT_NE(log.find("^^127.0.0.1]: Login: admin:21\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("^^127.0.0.1]: Login: nobody:-1\r\n"), std::string::npos);
  EXPECT_NE(log.find("^^127.0.0.1]: Login: x??forged:-1\r\n"), std::string::npos);  // one entry, one line
  // The stored level stays in the first line; the failure says what went wrong.
  EXPECT_NE(log.find("]: Login: admin:21\r\n[" ), std::string::npos);
  EXPECT_NE(log.find("^^127.0.0.1]: Login failed: wrong password.\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("^^127.0.0.1]: Login: nobody:-1\r\n"), std::string::npos);
  EXPECT_NE(log.find("^^127.0.0.1]: Login failed: no such user, or its [Users] entry is not \"password,level\".\r\n"),
            std::string::npos);
  // Counts the "Login failed:" lines, which may overlap; there is one per failure case.
  size_t failedLines = 0;
  for (size_t at = log.find("Login failed:"); at != std::string::npos; at = log.find("Login failed:", at + 1)) ++failedLines;
  EXPECT_EQ(failedLines, 3u);  // the good login has none
  EXPECT_NE(log.find("^^127.0.0.1]: Closing connection\r\n"), std::string::npos);
}

TEST_F(CommandServerTest, LevelRefusalRepliesThenClosesTheConnection) {
  {
    // Before any login, a user-list request is refused and the connection is dropped.
    RawConnection c(server_->Port());
    c.Send(NewRequest(cmdGetUserList));
    TCommandReply r = c.Reply();
    EXPECT_EQ(r.Command, cmdGetUserList);
    EXPECT_EQ(r.Result, -1);
    EXPECT_STREQ(r.Text, "Insufficient user level.");
    EXPECT_TRUE(c.ClosedByServer());
  }
  auto mod = Client("mod", "mod-pw");
  // mod has level 5, and adding a user needs 20, as the log line shows.
  EXPECT_EQ(testing::ErrorText([&] { mod->AddUser("x", "y", 1); }), "Insufficient user level.");
  // The refusal closed mod's connection, so any later request fails.
  EXPECT_NE(testing::ErrorText([&] { mod->NoOp(); }), testing::kNoError);  // closed
  std::string log = Log();
  EXPECT_NE(log.find("^mod^127.0.0.1]: Denied due to required level: 20\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("^^127.0.0.1]: Disconnect without login\r\n"), std::string::npos);
  EXPECT_NE(log.find("^mod^127.0.0.1]: Disconnected user\r\n"), std::string::npos);
}

TEST_F(CommandServerTest, ShortSizeFieldIsRefusedAndTheConnectionStays) {
  RawConnection c(server_->Port());
  TCommandRequest r = NewRequest(cmdLogin);
  // One byte short of the 256-byte request size. The reply carries Command 0, and the same
  // connection still answers the next NoOp.
  r.Size = 255;
  c.Send(r);
  TCommandReply reply = c.Reply();
  EXPECT_EQ(reply.Size, 256);
  EXPECT_EQ(reply.Command, 0);
  EXPECT_EQ(reply.Result, -1);
  EXPECT_STREQ(reply.Text, "Command structure is invalid.");
  c.Send(NewRequest(cmdNoOp));
  reply = c.Reply();
  EXPECT_EQ(reply.Command, cmdNoOp);
  EXPECT_EQ(reply.Result, 0);
}

TEST_F(CommandServerTest, UnknownReservedAndGameCommandsFailButKeepTheConnection) {
  auto c = Client("admin", "Admin-Pw");
  // 0x7777 is not registered, cmdReserved is known but unimplemented, and CycleMap has no handler
  // in this fixture.
  EXPECT_EQ(testing::ErrorText([&] { c->Transact(NewRequest(0x7777)); }), "Invalid command request.");
  EXPECT_EQ(testing::ErrorText([&] { c->Transact(NewRequest(cmdReserved)); }), "Not implemented.");
  EXPECT_EQ(testing::ErrorText([&] { c->CycleMap(); }), "Invalid command request.");
  try {
    c->GetGameInstances(0);
    FAIL();
  } catch (const ECommandError& e) {
    // For GetGameInstances the error marks itself as needing a newer server instead of carrying a
    // plain failure.
    EXPECT_TRUE(e.NewerServerNeeded());
  }
  EXPECT_NO_THROW(c->NoOp());
}

TEST_F(CommandServerTest, HandlerExceptionBecomesAFailureReplyAndALogLine) {
  // A 300-character message arrives in the reply as 239 characters, while the log keeps all 300.
  std::string longText(300, 'e');
  server_->RegisterCommand(0x5001, std::nullopt, [&](CommandContext&) { throw std::runtime_error(longText); });
  // A thrown value that is not a std::exception becomes "Unknown error." The connection stays
  // usable afterwards.
  server_->RegisterCommand(0x5002, std::nullopt, [](CommandContext&) { throw 42; });
  RawConnection c(server_->Port());
  c.Send(NewRequest(0x5001));
  TCommandReply r = c.Reply();
  EXPECT_EQ(r.Command, 0x5001);
  EXPECT_EQ(r.Result, -1);
  EXPECT_EQ(GetField(r.Text), std::string(239, 'e'));
  c.Send(NewRequest(0x5002));
  EXPECT_STREQ(c.Reply().Text, "Unknown error.");
  c.Send(NewRequest(cmdNoOp));
  EXPECT_EQ(c.Reply().Result, 0);
  EXPECT_NE(Log().find("^^127.0.0.1]: ERROR: " + longText + "\r\n"), std::string::npos);
}

TEST_F(CommandServerTest, BusyCommandIsRefusedWhileAnotherHoldsTheFlag) {
  std::promise<void> entered, release;
  auto releasedFuture = release.get_future().share();
  // The handler signals `entered` and then blocks until `release`, so the busy flag stays held for
  // as long as the test needs.
  server_->RegisterCommand(cmdSendMessage, LevelView, [&](CommandContext&) {
    entered.set_value();
    releasedFuture.wait();
  });
  auto first = Client("viewer", "view-pw");
  // Runs on another thread because the call blocks inside the handler.
  auto holder = std::async(std::launch::async, [&] { first->SendMessage(0, "hello"); });
  entered.get_future().wait();
  auto second = Client("admin", "Admin-Pw");
  // CycleMap is refused as busy here, and only after the release as an invalid request, so the
  // busy check comes before the handler lookup.
  EXPECT_EQ(testing::ErrorText([&] { second->CycleMap(); }), "Server is busy with an executing command.");
  EXPECT_EQ(testing::ErrorText([&] { second->SendMessage(1, "x"); }), "Server is busy with an executing command.");
  // NoOp and GetUserList are answered while the flag is held.
  EXPECT_NO_THROW(second->NoOp());
  EXPECT_NO_THROW(second->GetUserList());
  release.set_value();
  holder.get();
  EXPECT_FALSE(post_->Busy().IsSet());
  EXPECT_EQ(testing::ErrorText([&] { second->CycleMap(); }), "Invalid command request.");
}

TEST_F(CommandServerTest, RefusedBusyCommandNeverHoldsTheFlag) {
  server_->RegisterCommand(cmdSendMessage, LevelView, [](CommandContext&) {});
  server_->RegisterCommand(cmdSendKeystrokes, LevelKeystrokes, [](CommandContext&) {});
  // The refusal's log line is written while the command is being refused: the flag must be free then.
  std::atomic<int> refusals{0}, heldDuringRefusal{0};
  // The listener runs on the server's connection threads, hence the atomic counters.
  post_->SetLogListener([&](const std::string& line) {
    if (line.find("Denied due to required level") == std::string::npos) return;
    ++refusals;
    if (post_->Busy().IsSet()) ++heldDuringRefusal;
  });
  {
    RawConnection anonymous(server_->Port());
    anonymous.Send(NewRequest(cmdSendMessage));
    EXPECT_STREQ(anonymous.Reply().Text, "Insufficient user level.");
  }
  auto mod = Client("mod", "mod-pw");
  EXPECT_EQ(testing::ErrorText([&] { mod->SendKeystrokes("x"); }), "Insufficient user level.");
  post_->SetLogListener(nullptr);
  // There are two refusals: the anonymous SendMessage and mod's SendKeystrokes. Neither saw the
  // flag set.
  EXPECT_EQ(refusals.load(), 2);
  EXPECT_EQ(heldDuringRefusal.load(), 0);
  EXPECT_FALSE(post_->Busy().IsSet());
}

TEST_F(CommandServerTest, UserListBlockIs52BytesWithTheFirstUserInside) {
  RawConnection c(server_->Port());
  c.Login("admin", "Admin-Pw");
  c.Send(NewRequest(cmdGetUserList));
  // The first answer is a 52-byte block: a 16-byte header followed by one 36-byte user record, the
  // first user.
  std::string block = c.Read(52);
  ASSERT_EQ(block.size(), 52u);
  TUserListBlock b;
  std::memcpy(&b, block.data(), 52);
  EXPECT_EQ(b.Size, 52);
  EXPECT_EQ(b.Command, 0x10000);
  EXPECT_EQ(b.Result, 0);
  // Value holds the user count, 5. The other 4 records of 36 bytes follow the block.
  EXPECT_EQ(b.Value, 5);
  EXPECT_STREQ(b.First.Name, "admin");
  EXPECT_EQ(b.First.Level, 21);
  std::string rest = c.Read(4 * 36);
  ASSERT_EQ(rest.size(), 4u * 36);
  // Records carry names and levels only; the password must not appear in them.
  EXPECT_EQ(rest.find("Admin-Pw"), std::string::npos);
  TUserRecord last;
  std::memcpy(&last, rest.data() + 3 * 36, 36);
  EXPECT_STREQ(last.Name, "useradmin");
  EXPECT_EQ(last.Level, 20);
}

TEST_F(CommandServerTest, EmptyUserListIsOneZeroRecordAndNothingMore) {
  RawConnection c(server_->Port());
  c.Login("admin", "Admin-Pw");
  for (const char* u : {"admin", "op", "mod", "viewer", "useradmin"}) {
    TCommandRequest d = NewRequest(cmdDeleteUser);
    SetRequestText(d, 8, 32, u);
    c.Send(d);
    EXPECT_EQ(c.Reply().Result, 0) << u;
  }
  // Both requests are sent before anything is read, to check where the list answer ends.
  c.Send(NewRequest(cmdGetUserList));
  c.Send(NewRequest(cmdNoOp));
  std::string got = c.Read(52 + 256);
  ASSERT_EQ(got.size(), 52u + 256);
  // Header: Size 52 (0x34), Command 0x10000 (bytes 00 00 01 00 in little-endian order), then
  // Result 0 and Value 0. With no users, one all-zero record follows and nothing else.
  EXPECT_EQ(got.substr(0, 16), std::string("\x34\0\0\0\0\0\x01\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(got.substr(16, 36), std::string(36, '\0'));
  TCommandReply noop;
  std::memcpy(&noop, got.data() + 52, 256);
  EXPECT_EQ(noop.Command, cmdNoOp);  // the next answer follows the block directly
}

TEST_F(CommandServerTest, UserCommandsThroughTheClient) {
  auto ua = Client("useradmin", "ua-pw");
  // useradmin (level 20) may add users. The name is stored in lower case, and the comma in the
  // password is harmless because only a hash is stored.
  ua->AddUser("NewGuy", "Pass,Word", 10);
  std::string value = platform::IniFile(dir_ + "/commandpost.ini").ReadString("Users", "newguy", "");
  EXPECT_EQ(value.rfind("$pbkdf2-sha256$", 0), 0u) << value;
  EXPECT_EQ(value.substr(value.size() - 3), ",10");
  // The new user can log in; five fixture users plus "newguy" make 6.
  EXPECT_EQ(Client("newguy", "Pass,Word")->GetUserList().size(), 6u);

  ua->ChangeUserLevel("newguy", 12);
  EXPECT_EQ(post_->LookupUser("newguy").Level, 12);
  EXPECT_EQ(testing::ErrorText([&] { ua->ChangeUserLevel("ghost", 3); }), "User does not exist");
  EXPECT_EQ(testing::ErrorText([&] { ua->ChangeUserPassword("ghost", "x"); }), "User does not exist");
  // LookupUser gives level -1 for a name that is not stored.
  EXPECT_EQ(post_->LookupUser("ghost").Level, -1);

  ua->ChangeUserPassword("newguy", "second");
  EXPECT_EQ(testing::ErrorText([&] { Client("newguy", "Pass,Word"); }), "Unable to login as user.");
  {
    // Own password at level 0; someone else's needs level 20 and closes the connection.
    auto v = Client("viewer", "view-pw");
    // A level-0 user may change its own password. The name is matched without case, so "VIEWER" is
    // its own.
    v->ChangeUserPassword("VIEWER", "new-view");
    EXPECT_EQ(testing::ErrorText([&] { v->ChangeUserPassword("newguy", "x"); }), "Insufficient user level.");
  }
  EXPECT_NO_THROW(Client("viewer", "new-view"));

  // Own level: the running session changes at once.
  ua->ChangeUserLevel("useradmin", 5);
  EXPECT_EQ(post_->LookupUser("useradmin").Level, 5);
  // The live session list reflects the lowered level. At level 5, adding users is then refused.
  auto online = server_->LoggedInUsers();
  auto me = std::find_if(online.begin(), online.end(), [](const TUserInfo& u) { return u.Name == "useradmin"; });
  ASSERT_NE(me, online.end());
  EXPECT_EQ(me->Level, 5);
  EXPECT_EQ(testing::ErrorText([&] { ua->AddUser("x", "y", 1); }), "Insufficient user level.");

  auto admin = Client("admin", "Admin-Pw");
  // AddUser with a negative level removes the user instead of adding one.
  admin->AddUser("newguy", "", -1);  // a negative level removes
  EXPECT_EQ(post_->LookupUser("newguy").Level, -1);
  // Deleting a user that does not exist raises no error.
  admin->DeleteUser("not-there");
  // A name holding CR, LF and a section header is rejected before it reaches the ini.
  EXPECT_EQ(testing::ErrorText([&] { admin->AddUser("bad\r\n[Config]", "x", 1); }), "Invalid user name.");
  std::string ini = platform::ReadFileBytes(dir_ + "/commandpost.ini");
  for (const char* secret : {"Pass,Word", "second", "new-view"}) EXPECT_EQ(ini.find(secret), std::string::npos);
}

TEST_F(CommandServerTest, LockRules) {
  auto admin = Client("admin", "Admin-Pw");  // 21
  auto op = Client("op", "op-pw");           // 15
  auto mod = Client("mod", "mod-pw");        // 5
  // A query returns the locked user's name, or "" when there is no lock.
  EXPECT_EQ(mod->LockServer("", LockActionQuery), "");
  EXPECT_EQ(testing::ErrorText([&] { op->LockServer("nobody", LockActionLock); }), "Unable to locate designated user.");
  EXPECT_EQ(testing::ErrorText([&] { op->LockServer("mod", LockActionLock); }),
            "Specified user does not have sufficient rights to become locked user.");
  // The name is resolved without case, and the stored form "op" is returned.
  EXPECT_EQ(op->LockServer("OP", LockActionLock), "op");
  EXPECT_EQ(mod->LockServer("", LockActionQuery), "op");
  EXPECT_EQ(testing::ErrorText([&] { admin->LockServer("", 7); }), "Unknown action requested. Version mismatch?");

  // While locked: the locked user and users above 20 log in, others are refused and closed.
  EXPECT_NO_THROW(Client("op", "op-pw"));
  EXPECT_NO_THROW(Client("admin", "Admin-Pw"));
  EXPECT_EQ(testing::ErrorText([&] { Client("useradmin", "ua-pw"); }), "Server is currently locked for single use.");

  // A level-15 session that is not the locked user may not move the lock.
  platform::IniFile(dir_ + "/commandpost.ini").WriteString("Users", "op2", HashPassword("p2", 1000) + ",15");
  // op2 was written straight into the ini, and its login below finds it.
  EXPECT_EQ(admin->LockServer("", LockActionUnlock), "");
  auto op2b = Client("op2", "p2");
  EXPECT_EQ(op2b->LockServer("op2", LockActionLock), "op2");
  EXPECT_EQ(testing::ErrorText([&] { op->LockServer("op", LockActionLock); }),
            "You do not have sufficient rights to change locked user.");
  // Unlocking needs a higher level than op's 15.
  EXPECT_EQ(testing::ErrorText([&] { op->LockServer("", LockActionUnlock); }), "Insufficient user level.");
  EXPECT_EQ(admin->LockServer("", LockActionUnlock), "");
  EXPECT_EQ(post_->LockedUser(), "");
}

// The 300 data bytes count 0, 1, 2 … wrapping at 256.
TEST_F(CommandServerTest, ExtendedCommandWithLongDataAndNoModule) {
  auto c = Client("viewer", "view-pw");
  std::string data(300, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i);
  c->SendExtended(42, data);
  TCommandReply r;
  // With no module, the server's 256-byte reply carries the failure text. ReceiveRaw reads it as
  // raw bytes.
  c->ReceiveRaw(&r, sizeof r);
  EXPECT_EQ(r.Command, cmdExtended);
  EXPECT_EQ(r.Result, -1);
  EXPECT_STREQ(r.Text, "Extended command was not handled.");
  EXPECT_NO_THROW(c->NoOp());  // all 60 trailing bytes were consumed
}

TEST_F(CommandServerTest, ExtendedCommandHandledAnswersOnlyTheModuleBytes) {
  std::string seenData;
  std::string seenUser;
  // Handlers are tried in turn: this one declines everything, so the next one gets number 7.
  server_->AddExtendedHandler([](int32_t, const std::string&, const TUserInfo&, std::string&) { return false; });
  server_->AddExtendedHandler([&](int32_t number, const std::string& data, const TUserInfo& user, std::string& answer) {
    if (number != 7) return false;
    seenData = data;
    seenUser = user.Name;
    answer = "OK:" + std::to_string(data.size());
    return true;
  });
  auto c = Client("viewer", "view-pw");
  std::string data(300, 'd');
  data[299] = 'z';
  c->SendExtended(7, data);
  char answer[6];
  // A handled command is answered with only the handler's bytes, "OK:300" with no 256-byte reply,
  // and the connection stays usable.
  c->ReceiveRaw(answer, 6);
  EXPECT_EQ(std::string(answer, 6), "OK:300");
  EXPECT_EQ(seenData, data);
  EXPECT_EQ(seenUser, "viewer");
  EXPECT_NO_THROW(c->NoOp());
}

TEST_F(CommandServerTest, ExtendedCommandAboveTheBoundIsRefusedAndClosed) {
  // 4097 is one past maxExtendedLength and -1 is negative. Both are refused and the connection
  // closed. The number goes at offset 8 and the length at offset 12.
  for (int32_t length : {4097, -1}) {
    RawConnection c(server_->Port());
    TCommandRequest r = NewRequest(cmdExtended);
    SetRequestInt(r, 8, 1);
    SetRequestInt(r, 12, length);
    c.Send(r);
    TCommandReply reply = c.Reply();
    EXPECT_EQ(reply.Result, -1);
    EXPECT_STREQ(reply.Text, msgExtendedTooLong);
    EXPECT_TRUE(c.ClosedByServer()) << length;
  }
}

TEST_F(CommandServerTest, StandardMessagesWithoutLogin) {
  // Only messages with a matching .txt file are listed, so "nofile" is absent. The result reads
  // Bye, welcome, and no login is needed.
  platform::IniFile(dir_ + "/commandpost.ini").WriteString("Messages", "welcome", "");
  platform::IniFile(dir_ + "/commandpost.ini").WriteString("Messages", "Bye", "");
  platform::IniFile(dir_ + "/commandpost.ini").WriteString("Messages", "nofile", "");
  platform::WriteFileAtomic(dir_ + "/welcome.txt", "hi");
  platform::WriteFileAtomic(dir_ + "/Bye.txt", "bye");
  auto c = Client();
  EXPECT_EQ(c->GetStandardMessages(), (std::vector<std::string>{"Bye", "welcome"}));
  EXPECT_NO_THROW(c->NoOp());
}

TEST_F(CommandServerTest, ClientCloseSendsNoOpAndServerLogsTheDisconnect) {
  auto c = Client("admin", "Admin-Pw");
  c->Close();
  // Waits up to 2 s for the server to notice the close.
  for (int i = 0; i < 100 && server_->LoggedInCount() != 0; ++i) ::usleep(20000);
  EXPECT_EQ(server_->LoggedInCount(), 0u);
  EXPECT_NE(Log().find("^admin^127.0.0.1]: Disconnected user\r\n"), std::string::npos);
  EXPECT_EQ(Log().find("]: Error: "), std::string::npos) << Log();  // the ordinary way a session ends
}

TEST_F(CommandServerTest, ConnectionErrorIsLoggedWithItsNumberButAnOrderlyCloseIsNot) {
  struct Case {
    bool reset;
    std::string expected;  // "" = no error line at all
  } cases[] = {
      {false, ""},
      {true, "^^127.0.0.1]: Error: " + std::to_string(ECONNRESET) + "\r\n"},
  };
  // An orderly close must log no error line. A reset must log "Error: " followed by the numeric
  // ECONNRESET.
  for (const auto& c : cases) {
    {
      RawConnection conn(server_->Port());
      conn.Send(NewRequest(cmdNoOp));
      EXPECT_EQ(conn.Reply().Result, 0);
      if (c.reset) conn.ResetClose();
    }
    // Waits up to 5 s for the server to drop the connection.
    for (int i = 0; i < 250 && server_->ConnectionCount() != 0; ++i) ::usleep(20000);
    ASSERT_EQ(server_->ConnectionCount(), 0u);
    std::string log = Log();
    if (c.expected.empty()) {
      EXPECT_EQ(log.find("]: Error: "), std::string::npos) << log;
    } else {
      EXPECT_NE(log.find(c.expected), std::string::npos) << log;
    }
  }
}

class CommandIdleServerTest : public CommandServerTest {
 protected:
  // An idle wait of 5 ms makes the idle limit short enough for a test.
  void SetUp() override { Start(5); }  // 240 idle tries of 5 ms
};

TEST_F(CommandIdleServerTest, QuietConnectionIsClosedAfter240IdleTries) {
  RawConnection c(server_->Port());
  TCommandRequest r = NewRequest(cmdNoOp);
  // Sends 100 of the 256 bytes and then stays silent. 240 tries of 5 ms is 1.2 s, well inside
  // ClosedByServer's 5 s poll.
  c.Send(&r, 100);  // half a request, then silence
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_NE(Log().find("]: Disconnect without login\r\n"), std::string::npos);
}

TEST_F(CommandServerTest, StopClosesOpenSessions) {
  auto c = Client("admin", "Admin-Pw");
  // Stop closes the server side of live sessions and leaves no connection counted.
  server_->Stop();
  EXPECT_NE(testing::ErrorText([&] { c->NoOp(); }), testing::kNoError);
  EXPECT_EQ(server_->ConnectionCount(), 0u);
}

// A one-shot peer that answers the first request with fixed bytes, to see how the client takes
// answers no real server gives.
class FakeServer {
 public:
  // Listens once on an ephemeral loopback port. It reads one 256-byte request (or until the peer
  // closes), sends the fixed answer and ends its writing side. It then drains until the client
  // closes, so the client's own closing traffic is not met by a reset.
  explicit FakeServer(std::string answer) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 1);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, answer] {
      int c = ::accept(fd_, nullptr, nullptr);
      char req[256];
      size_t got = 0;
      while (got < sizeof req) {
        ssize_t k = ::recv(c, req + got, sizeof req - got, 0);
        if (k <= 0) break;
        got += static_cast<size_t>(k);
      }
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      char sink[512];
      while (::recv(c, sink, sizeof sink, 0) > 0) {
      }
      ::close(c);
    });
  }
  // join waits for the thread, which blocks in accept until one client connects. Every FakeServer
  // therefore needs exactly one connection.
  ~FakeServer() {
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }

 private:
  int fd_;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Builds a reply's raw bytes with the given size, result, value and text, so a test can forge
// answers.
std::string ReplyBytes(int32_t size, int32_t result, int32_t value, const std::string& text) {
  TCommandReply r = NewReply();
  r.Size = size;
  r.Result = result;
  r.Value = value;
  SetField(r.Text, text);
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// In "user list block size", the 256 bytes are cut to the block's 52 and Size says 40. In "records
// missing", Value claims two records, but the fake ends its stream after the reply.
TEST(CommandClientTest, RefusesAnswersNoRealServerGives) {
  struct Case {
    const char* what;
    std::string answer;
    int command;
    const char* error;
  } cases[] = {
      {"short size", ReplyBytes(100, 0, 0, ""), cmdNoOp, "Invalid response from control server."},
      {"failure text", ReplyBytes(256, -1, 0, "boom"), cmdNoOp, "boom"},
      {"failure without text", ReplyBytes(256, -1, 0, ""), cmdNoOp, "Invalid response from control server."},
      {"negative count", ReplyBytes(256, 0, -5, ""), cmdGetStandardMessages, "Invalid response from control server."},
      {"list result 1", ReplyBytes(256, 1, 0, ""), cmdGetStandardMessages, "Invalid response from control server."},
      {"user list block size", ReplyBytes(40, 0, 0, "").substr(0, 52), cmdGetUserList,
       "Invalid response from control server."},
      {"user list refusal", ReplyBytes(256, -1, 0, "Insufficient user level."), cmdGetUserList,
       "Insufficient user level."},
      {"records missing", ReplyBytes(256, 0, 2, ""), cmdGetStandardMessages, "Unable to read buffer [64,64]."},
  };
  for (const auto& c : cases) {
    FakeServer fake(c.answer);
    CommandClient client;
    client.Connect("127.0.0.1", fake.Port());
    std::string error;
    try {
      if (c.command == cmdGetStandardMessages) {
        client.GetStandardMessages();
      } else if (c.command == cmdGetUserList) {
        client.GetUserList();
      } else {
        client.NoOp();
      }
    } catch (const std::exception& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.what;
    client.Close();
  }
}

// The fake is only there to be satisfied by the probe. The real check is the connect to port 1,
// whose error starts with the address and is followed by the system's reason.
TEST(CommandClientTest, ConnectFailureNamesTheAddress) {
  FakeServer fake(ReplyBytes(256, 0, 0, ""));
  uint16_t port = fake.Port();
  {
    CommandClient probe;  // let the fake finish
    probe.Connect("127.0.0.1", port);
    probe.NoOp();
  }
  CommandClient client;
  try {
    client.Connect("127.0.0.1", 1);
    FAIL();
  } catch (const ECommandError& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Unable to connect to 127.0.0.1:1: ", 0), 0u) << e.what();
  }
}

// Checks up to 250 times, 20 ms apart (about 5 s), then once more, so a condition met at the last
// moment still counts.
template <class Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 250; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pred();
}

// Starts each search one past the last match, so overlapping occurrences are counted too.
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(CommandServerTest, ConnectionsAreBoundedPerAddressAndInAllAndRefusalsLoggedOnce) {
  server_->Stop();
  Start(1000, [](CommandServerOptions& o) {
    o.maxConnections = 5;
    o.maxConnectionsPerAddress = 3;
  });
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<RawConnection>(server_->Port()));
  ASSERT_TRUE(Eventually([&] { return server_->ConnectionCount() == 3; }));
  RawConnection fourth(server_->Port());
  EXPECT_TRUE(fourth.ClosedByServer());
  RawConnection fifth(server_->Port());
  EXPECT_TRUE(fifth.ClosedByServer());
  RawConnection other(server_->Port(), "127.0.0.2");  // another address still gets in
  EXPECT_EQ(other.Login("admin", "Admin-Pw").Result, CommandResultSuccess);
  RawConnection another(server_->Port(), "127.0.0.3");
  ASSERT_TRUE(Eventually([&] { return server_->ConnectionCount() == 5; }));
  RawConnection overAll(server_->Port(), "127.0.0.4");
  EXPECT_TRUE(overAll.ClosedByServer());
  // Three connections were refused, yet only one "Refused" line is logged, naming the first
  // refusal and both limits.
  EXPECT_EQ(CountOf(Log(), "Refused 1 connection(s): at most 5 connections, 3 per address"), 1u);
  EXPECT_EQ(CountOf(Log(), "Refused"), 1u);  // once a minute
  // Destroying the last held connection closes its socket, leaving room for one more from
  // 127.0.0.1.
  held.pop_back();  // a closed connection makes room
  ASSERT_TRUE(Eventually([&] { return server_->ConnectionCount() == 4; }));
  RawConnection again(server_->Port());
  EXPECT_EQ(again.Login("admin", "Admin-Pw").Result, CommandResultSuccess);
}

TEST_F(CommandServerTest, ConnectionsThatDoNotLogInGetAShortIdleTime) {
  server_->Stop();
  // Unauthenticated connections are dropped after 500 ms, while logged-in ones keep the 100 ms
  // idle wait of the general limit.
  Start(100, [](CommandServerOptions& o) { o.loginIdleMs = 500; });
  RawConnection quiet(server_->Port());
  RawConnection member(server_->Port());
  ASSERT_EQ(member.Login("admin", "Admin-Pw").Result, CommandResultSuccess);
  EXPECT_TRUE(quiet.ClosedByServer());
  // After waiting past the 500 ms login limit, the logged-in connection must still be served.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  member.Send(NewRequest(cmdGetStandardMessages));
  EXPECT_EQ(member.Reply().Result, CommandResultSuccess);  // a logged-in connection keeps the long idle time
}

// Hundreds of idle connections from one address hold only that address's share of threads; a
// user from elsewhere is served.
TEST_F(CommandServerTest, AnIdleConnectionFloodLeavesRoomForOthers) {
  server_->Stop();
  Start(1000);
  std::vector<std::unique_ptr<RawConnection>> flood;
  for (int i = 0; i < 300; ++i) flood.push_back(std::make_unique<RawConnection>(server_->Port()));
  ASSERT_TRUE(Eventually([&] { return server_->ConnectionCount() == 16; }));
  RawConnection user(server_->Port(), "127.0.0.2");
  EXPECT_EQ(user.Login("admin", "Admin-Pw").Result, CommandResultSuccess);
  EXPECT_LE(server_->ConnectionCount(), 17u);
}

}  // namespace
}  // namespace rp
