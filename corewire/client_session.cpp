/*
 * Joins a session and runs the client. JoinSession checks that the description is in the browse
 * list, then JoinThread asks that host once per library second until it answers. On acceptance
 * JoinThread starts ClientThread, and joinStatus_ reports the outcome to later JoinSession calls.
 * ClientThread reads the host's datagrams through ClientReceivePass unless the game reads them,
 * sends the queued outgoing messages, repeats unanswered create, destroy and leave requests, and
 * counts seconds of silence from the host. WaitFlag lets the game block until the receive pass
 * clears a pending flag.
 */
#include "corewire/engine.h"

#include <cstring>

#include "corewire/low_memory.h"
#include "corewire/wire_messages.h"
#include "platform/clock.h"

// The client side: joining a session, then the thread that hands the host's messages to the game
// and repeats the requests the host has not answered yet.
namespace rp::corewire {

using rp::corewire_layout::kBrowseEntries;
using namespace wire;

namespace {

// A request the client repeats until the host answers (the receive pass then clears its pending
// flag) or until it gives up, counted in passes of 10 ms.
class RetryingRequest {
 public:
  // every: passes between sends; giveUpAfter: passes after the first send until pending is cleared
  // without an answer.
  RetryingRequest(uint64_t every, uint64_t giveUpAfter) : every_(every), giveUpAfter_(giveUpAfter) {}
  // Whether to send it now; clears pending when giving up.
  bool Due(std::atomic<bool>& pending, uint64_t passes) {
    if (!pending) {
      active_ = false;
      return false;
    }
    // A newly pending request is sent on this very call, and the counters restart from zero.
    if (!active_) {
      active_ = true;
      since_ = total_ = 0;
      return true;
    }
    since_ += passes;
    total_ += passes;
    // Give-up is checked before the resend. With destroy(51, 76) and one pass per call, it sends
    // at passes 0 and 51 and gives up at 76. With leave(26, 76) it sends at 0, 26 and 52 and gives
    // up at 76.
    if (total_ >= giveUpAfter_) {
      pending = false;
      active_ = false;
      return false;
    }
    if (since_ < every_) return false;
    since_ = 0;
    return true;
  }

 private:
  uint64_t every_, giveUpAfter_;
  bool active_ = false;
  uint64_t since_ = 0, total_ = 0;
};

}  // namespace

int32_t Engine::JoinSession(TSessionDesc* session) {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!session) return CW_MISSING_ARGUMENT;
  // Only a description whose size field is 256 is accepted.
  if (session->size != 256) return CW_BAD_DESCRIPTION;
  // A second call while a join is running only reports its state. A finished join (accepted or
  // refused) has its thread joined. A refusal also clears the published session, so the next call
  // starts a new join.
  if (joinRunning_) {
    int status = joinStatus_;
    if (status != CW_JOIN_PENDING) StopJoin();
    // A refused join leaves no session behind for the readers of the published state.
    if (status != CW_JOIN_PENDING && status != CW_OK) corewire_state.session = TSessionDesc{};
    return status;
  }
  if (sessionOpen_) return CW_SESSION_OPEN;
  auto* list = FromLow32<TBrowseEntry>(corewire_state.browseList);
  int entry = -1;
  {
    std::lock_guard<std::mutex> b(browseLock_);
    // The host is found by instance id in the browse list, so a session must have been seen by
    // EnumSessions before it can be joined.
    for (int i = 0; i < kBrowseEntries && entry < 0; ++i)
      if (list[i].inUse && std::memcmp(list[i].session.instanceId, session->instanceId, 16) == 0) entry = i;
  }
  if (entry < 0) return CW_SESSION_UNKNOWN;
  StopBrowse();
  FreeSession();
  corewire_state.session = *session;
  joinDesc_ = *session;
  // With a fixed receive port the socket is reopened. If that fails the network counts as stopped,
  // and every call then needs InitTCPIP again.
  if (recvPort_ != 0) {
    CloseSocket();
    if (OpenSocket() < 0) {
      started_ = false;
      return CW_NETWORK_FAILED;
    }
  }
  // The host's address is taken before the thread starts. Replies from any other address are
  // ignored by JoinThread.
  uint32_t address = list[entry].address;
  joinStatus_ = CW_JOIN_PENDING;
  joinRunning_ = true;
  joinThread_ = std::jthread([this, address](std::stop_token st) { JoinThread(st, address); });
  return CW_JOIN_PENDING;
}

void Engine::StopJoin() {
  joinThread_ = {};
  joinRunning_ = false;
}

int32_t Engine::CancelJoin() {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (joinRunning_) {
    // Stopping the thread joins it, so joinStatus_ and sessionOpen_ no longer change after this
    // line.
    joinThread_ = {};
    joinRunning_ = false;
    // A join that completed meanwhile is left as a joined session.
    if (!sessionOpen_) corewire_state.session = TSessionDesc{};
  }
  return CW_OK;
}

void Engine::JoinThread(std::stop_token st, uint32_t address) {
  try {
    auto ask = Make<JoinRequest>();
    std::memcpy(ask.applicationId, joinDesc_.applicationId, 16);
    std::memcpy(ask.password, joinDesc_.password, 63);
    const std::string request = Bytes(ask);
    // Zero makes the first pass send at once; afterwards the request is repeated every secondMs_.
    uint64_t nextSend = 0;
    while (!st.stop_requested()) {
      Datagram d;
      while (Receive(d)) {
        // The first join reply from the joined host ends the thread, whether it accepts or
        // refuses.
        if (d.payload.size() != sizeof(JoinReply) || TypeOf(d.payload) != kJoinReply || d.address != address) continue;
        const JoinReply answer = Read<JoinReply>(d.payload);
        if (answer.result == JoinResult::Accepted) {
          hostServerPlayerId_ = answer.serverPlayerId;
          hostAddress_ = d.address;
          corewire_state.joinedHostAddress = d.address;
          clientIn_->Clear();
          clientOut_->Clear();
          sessionLost_ = false;
          SetRole(Role::Client);
          sessionOpen_ = true;
          clientThread_ = std::jthread([this](std::stop_token s) { ClientThread(s); });
          // joinStatus_ is set last, so a JoinSession call that sees CW_OK finds the client role,
          // the open session and the client thread already in place.
          joinStatus_ = CW_OK;
        } else {
          // Any refusal reason other than these two is reported as CW_WRONG_APPLICATION.
          joinStatus_ = answer.reason == JoinRefusal::WrongPassword ? CW_WRONG_PASSWORD
                        : answer.reason == JoinRefusal::NoFreeSlot  ? CW_NO_FREE_SLOT
                                                                     : CW_WRONG_APPLICATION;
        }
        return;
      }
      uint64_t now = RealMs();
      if (now >= nextSend) {
        SendFrame(request, address, static_cast<uint16_t>(sendPort_), false);
        nextSend = now + secondMs_;
      }
      // Sleeps until the next resend is due, at least 1 ms, unless a datagram or a wake-up ends
      // the wait sooner.
      WaitPass(static_cast<int>(std::max<uint64_t>(1, nextSend - now)));
    }
  } catch (const std::exception& e) {
    ThreadEnded("join", &e);
  } catch (...) {
    ThreadEnded("join", nullptr);
  }
}

void Engine::StopClient() { clientThread_ = {}; }

void Engine::ClientReceivePass(bool wait) {
  std::unique_lock<std::mutex> l(recvPass_, std::defer_lock);
  // The thread waits for the pass; a call with wait false returns at once if another pass is
  // running, since that pass drains the same socket.
  if (wait) l.lock(); else if (!l.try_lock()) return;
  if (role_ != Role::Client) return;
  Datagram d;
  while (Receive(d)) {
    // Only the joined host's datagrams count. Any of them resets the silence counter, whatever its
    // type.
    if (d.address != hostAddress_) continue;
    silence_ = 0;
    uint16_t type = TypeOf(d.payload);
    if (type == kCreateReply && createPending_) {
      const CreateReply answer = Read<CreateReply>(d.payload);
      // A result of 1 means the host had no free slot; any other value counts as success.
      createResult_ = answer.result == 1 ? CW_NO_FREE_SLOT : CW_OK;
      createdId_ = answer.playerId;
      createPending_ = false;
    } else if (type == kDestroyReply && destroyPending_) {
      destroyPending_ = false;
    } else if (type == kLeaveReply && leavePending_) {
      leavePending_ = false;
    } else if (type == kSessionClosed && !sessionLost_) {
      std::string n = Bytes(Make<SessionClosed>());
      clientIn_->Put(n.data(), n.size(), 0, 0, false);  // ordinary: game data may fill the important half
      sessionLost_ = true;
    } else if (type == kGameData && d.payload.size() >= kGameDataOverhead) {
      clientIn_->Put(d.payload.data() + sizeof(GameDataHeader), d.payload.size() - kGameDataOverhead,
                     hostServerPlayerId_, 0, true);
    }
  }
}

void Engine::ClientThread(std::stop_token st) {
  try {
    silence_ = 0;
    uint32_t nextSecond = LibNow() + 1000;
    uint64_t lastTick = RealMs() / 10;
    uint64_t shared = 0;
    // The counters are in 10 ms passes: destroy is resent every 51 passes and leave every 26, and
    // both give up after 76.
    RetryingRequest destroy(51, 76), leave(26, 76);
    const std::string leaveMessage = Bytes(Make<LeaveRequest>());
    uint16_t sendPort = static_cast<uint16_t>(sendPort_);
    auto toHost = [&](const std::string& m) { SendFrame(m, hostAddress_, sendPort, false); };
    while (!st.stop_requested()) {
      // When the game itself polls the socket, the thread leaves the reading to it.
      if (!GameReadsSocket()) ClientReceivePass(true);
      FlushOutgoing(*clientOut_, false);

      uint64_t tick = RealMs() / 10;
      uint64_t passes = tick - lastTick;
      lastTick = tick;
      shared += passes;
      {
        std::lock_guard<std::mutex> p(pendingLock_);
        // The create request has no give-up. It is resent when more than 100 passes (about 1 s)
        // have gone by since the last create send.
        if (createPending_ && shared > 100) {
          toHost(createMessage_);
          shared = 0;
        }
        if (destroy.Due(destroyPending_, passes)) toHost(destroyMessage_);
        if (leave.Due(leavePending_, passes)) toHost(leaveMessage);
      }
      // Each library second is counted once, even when passes were late. The signed difference
      // keeps the test right when LibNow wraps around.
      while (static_cast<int32_t>(LibNow() - nextSecond) >= 0) {
        nextSecond += 1000;
        if (sessionLost_) continue;
        uint32_t silence = ++silence_;
        // Notices come at 30, 45, 60 and so on up to 120 seconds of silence. At 121 the session
        // counts as lost, and counting stops until a new session.
        if (silence >= 30 && silence % 15 == 0 && silence <= 120) {
          auto notice = Make<SilenceNotice>();
          notice.seconds = silence;
          std::string n = Bytes(notice);
          clientIn_->Put(n.data(), n.size(), 0, 0, false);
        }
        if (silence > 120) {
          std::string n = Bytes(Make<SessionClosed>());
          clientIn_->Put(n.data(), n.size(), 0, 0, false);
          sessionLost_ = true;
        }
      }
      WaitPass(10);
    }
  } catch (const std::exception& e) {
    ThreadEnded("client", &e);
  } catch (...) {
    ThreadEnded("client", nullptr);
  }
}

bool Engine::WaitFlag(const std::atomic<bool>& flag) {
  // The game waits here instead of polling: the thread reads the answer.
  gamePolledMs_ = 0;
  // Returns false when the session ends or is lost while waiting, so the game does not wait for an
  // answer that cannot come.
  while (flag) {
    if (!sessionOpen_ || sessionLost_ || role_ != Role::Client) return false;
    Wake();
    rp::platform::SleepMs(10);
  }
  return true;
}

}  // namespace rp::corewire
