// The host's interfaces in-process: QueryInterface between them, the fixed answers, our services
// (main-thread work, configuration edits that lose no change and save nothing on failure).
#include <gtest/gtest.h>

#include <thread>

#include "commandpost/command_post.h"
#include "commandpost/module_host.h"
#include "platform/event_loop.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "shared/opx_support.h"

namespace rp {
namespace {

// Fixture: a post in a scratch directory with one user, and a host whose main-thread hooks post,
// schedule and cancel work on loop_. services_ is obtained through QueryInterface on the primary
// interface.
class ModuleHostUnit : public ::testing::Test {
 protected:
  void SetUp() override {
    CommandPostOptions o;
    o.directory = testing::ScratchDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    post_ = std::make_unique<CommandPost>(o);
    // The Users section is written before the host exists; ForEachUser later reports exactly this
    // one entry.
    platform::WriteFileAtomic(post_->IniPath(), "[Users]\r\nadmin=pw,21\r\n");
    host_ = std::make_unique<ModuleHost>(*post_);
    // Work handed to the host runs only when the test pumps loop_.RunPending, and therefore on the
    // test thread.
    host_->SetMainThread({[this](MainThreadAccess::Task t) { loop_.Post(std::move(t)); },
                          [this](int ms, MainThreadAccess::Task t) { return loop_.AddTimer(ms, std::move(t)); },
                          [this](int id) { loop_.RemoveTimer(id); }});
    services_ = OpxQuery<IOPXHostServices>(host_->Primary(), IID_IOPXHostServices);
    ASSERT_NE(services_, nullptr);
  }
  std::string Log() { return platform::ReadFileBytes(post_->LogPath()); }

  platform::EventLoop loop_;
  std::unique_ptr<CommandPost> post_;
  std::unique_ptr<ModuleHost> host_;
  IOPXHostServices* services_ = nullptr;
};

TEST_F(ModuleHostUnit, HostInterfacesAnswerEachOtherAndTheFixedSlots) {
  IOPXPrimary* p = host_->Primary();
  struct Case {
    const OpxGuid* iid;
    bool answers;
  } cases[] = {{&IID_IUnknown, true},       {&IID_IOPXPrimary, true},      {&IID_IOPXHostRegistry, true},
               {&IID_IOPXHostServices, true}, {&IID_IOPXModule, false},     {&IID_IOPXUserInfo, false}};
  for (const auto& c : cases) {
    // out starts non-null, so each refused interface must actively set it to nullptr.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(p->Vtbl->QueryInterface(p, c.iid, &out), c.answers ? OPX_S_OK : OPX_E_NOINTERFACE);
    EXPECT_EQ(out != nullptr, c.answers);
  }
  auto* registry = OpxQuery<IOPXHostRegistry>(p, IID_IOPXHostRegistry);
  // Querying back from the registry yields the same primary pointer, so the interfaces share one
  // identity.
  EXPECT_EQ(OpxQuery<IOPXPrimary>(registry, IID_IOPXPrimary), p);
  EXPECT_EQ(p->Vtbl->GetHostVersion(p), 3000);
  EXPECT_EQ(p->Vtbl->GetHostFlag(p), -1);
  p->Vtbl->Reserved1(p);
  p->Vtbl->Reserved3(p, 1, 2);
  EXPECT_EQ(p->Vtbl->GetMainWindow(p), nullptr);  // headless
  EXPECT_EQ(OpxConfigFileName(p), post_->IniPath());
  OpxLog(p, "from a module \xe6");
  // The log line keeps the byte \xe6 unchanged; "^^" shows the empty user and address fields.
  EXPECT_NE(Log().find("^^]: from a module \xe6\r\n"), std::string::npos) << Log();
  OpxTextPtr none = MakeOpxText("nobody");
  EXPECT_EQ(p->Vtbl->FindModule(p, none.get()), nullptr);
  // Without game control the game slots answer as when no game server runs.
  EXPECT_TRUE(OpxFindGameWindows(p, 0).empty());
  EXPECT_EQ(p->Vtbl->FindPlayerSlot(p, none.get(), 0, 5), -1);
  // Our own process id yields base 0 because no game control is attached.
  EXPECT_EQ(p->Vtbl->GetNetworkLibraryBase(p, ::getpid()), 0u);
  // The user walk over [Users] without any connection.
  std::string names;
  // The callback receives &names as its context and appends "name/level" for each user.
  p->Vtbl->ForEachUser(
      p, [](void* n, IOPXUserInfo* u, void*) { *static_cast<std::string*>(n) += OpxUserName(u) + "/" + std::to_string(OpxUserLevel(u)); },
      &names, OPX_FALSE, nullptr);
  EXPECT_EQ(names, "admin/21");
}

TEST_F(ModuleHostUnit, ConfigEditsFromManyThreadsLoseNoChangeBesideTheUserStore) {
  struct Edit {
    std::string key;
  };
  std::vector<std::thread> threads;
  // Eight threads each edit the configuration and store a user at the same time, so the two kinds
  // of writers race on one file.
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([this, i] {
      Edit e{"Key" + std::to_string(i)};
      auto edit = [](void* ctx, IOPXConfigFile* ini) {
        auto* e = static_cast<Edit*>(ctx);
        OpxTextPtr section = MakeOpxText("Mine"), key = MakeOpxText(e->key), value = MakeOpxText("set");
        ini->Vtbl->WriteString(ini, section.get(), key.get(), value.get());
      };
      EXPECT_EQ(services_->Vtbl->EditConfig(services_, edit, &e), OPX_S_OK);
      TUserInfo u;
      u.Name = "user" + std::to_string(i);
      u.Password = "$pbkdf2-sha256$1$AA==$AA==";  // stored as given: a hash already
      u.Level = i;
      post_->StoreUser(u);
    });
  }
  for (auto& t : threads) t.join();
  platform::IniFile ini(post_->IniPath());
  EXPECT_EQ(ini.ReadSection("Mine").size(), 8u);
  // Users holds the initial admin plus the eight stored users, 9 in all; Mine holds one key per
  // thread.
  EXPECT_EQ(ini.ReadSection("Users").size(), 9u);
}

TEST_F(ModuleHostUnit, AFailedOrNestedConfigEditSavesNothing) {
  std::string before = platform::ReadFileBytes(post_->IniPath());
  // The edit deletes admin, tries a nested edit and throws. The whole edit is discarded: the file
  // bytes stay unchanged, the error is logged, and no ".edit" file is left behind.
  auto failing = [](void* host, IOPXConfigFile* ini) {
    OpxTextPtr section = MakeOpxText("Users"), key = MakeOpxText("admin");
    ini->Vtbl->DeleteKey(ini, section.get(), key.get());
    // Inside an edit another one is refused...
    auto* services = static_cast<IOPXHostServices*>(host);
    EXPECT_EQ(services->Vtbl->EditConfig(services, [](void*, IOPXConfigFile*) {}, nullptr), OPX_E_FAIL);
    throw std::runtime_error("module failure");  // ...and this one ends in an exception
  };
  EXPECT_EQ(services_->Vtbl->EditConfig(services_, failing, services_), OPX_E_FAIL);
  EXPECT_EQ(platform::ReadFileBytes(post_->IniPath()), before);
  EXPECT_NE(Log().find("ERROR: module failure"), std::string::npos);
  EXPECT_FALSE(platform::FileExists(post_->IniPath() + ".edit"));
}

TEST_F(ModuleHostUnit, MainThreadWorkRunsOnTheLoopAndItsErrorsAreLogged) {
  struct State {
    int runs = 0;
    std::thread::id thread;
  } state;
  auto task = [](void* s) {
    auto* st = static_cast<State*>(s);
    ++st->runs;
    st->thread = std::this_thread::get_id();
  };
  // Posting from another thread must succeed; the task itself runs later on the loop.
  std::thread poster([&] { EXPECT_EQ(services_->Vtbl->PostToMainThread(services_, task, &state), OPX_S_OK); });
  poster.join();
  int timer = services_->Vtbl->AddTimer(services_, 10, task, &state);
  EXPECT_GT(timer, 0);
  // A 0 ms interval is refused with id 0, while the 10 ms timer gets a positive id.
  EXPECT_EQ(services_->Vtbl->AddTimer(services_, 0, task, &state), 0);
  services_->Vtbl->PostToMainThread(services_, [](void*) { throw std::runtime_error("task failure"); }, nullptr);
  // Pumps until at least four runs (one posted task plus timer ticks), bounded at 200 rounds of 10
  // ms.
  for (int i = 0; i < 200 && state.runs < 4; ++i) loop_.RunPending(std::chrono::milliseconds(10));
  EXPECT_GE(state.runs, 4);
  EXPECT_EQ(state.thread, std::this_thread::get_id());
  services_->Vtbl->RemoveTimer(services_, timer);
  int runs = state.runs;
  // After RemoveTimer, five more rounds must add no runs.
  for (int i = 0; i < 5; ++i) loop_.RunPending(std::chrono::milliseconds(10));
  EXPECT_EQ(state.runs, runs);
  EXPECT_NE(Log().find("ERROR: task failure"), std::string::npos);
}

}  // namespace
}  // namespace rp
