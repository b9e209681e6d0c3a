/*
 * Runs the session search. EnumSessions stores the application id and callback, clears the
 * published browse list and starts BrowseThread. That thread sends a request to the known host or
 * as a broadcast, files matching replies into the list under browseLock_, and hands every used
 * entry to the stored callback on each pass. StopBrowse ends the thread and is also called before
 * joining and from InitTCPIP.
 */
#include "corewire/engine.h"

#include <cstring>

#include "corewire/low_memory.h"
#include "corewire/wire_messages.h"

// Looking for sessions: the request goes out every 51 ticks of 20 ms, answers fill the published
// browse list, and the game's callback sees every entry at each pass.
namespace rp::corewire {

using rp::corewire_layout::kBrowseEntries;
using namespace wire;

int32_t Engine::EnumSessions(TSessionDesc* application, TEnumSessionsCallback callback, void* userValue) {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!application || !callback) return CW_MISSING_ARGUMENT;
  if (sessionOpen_) return CW_SESSION_OPEN;
  // While a search runs, a second call does not restart it: it replays the current list to the
  // callback given now and returns CW_BROWSING.
  if (browsing_) {
    auto* list = FromLow32<TBrowseEntry>(corewire_state.browseList);
    std::lock_guard<std::mutex> b(browseLock_);
    for (int i = 0; i < kBrowseEntries; ++i)
      if (list[i].inUse) callback(&list[i].session, userValue);
    return CW_BROWSING;
  }
  // A running join is ended first; its thread reads the same socket through Receive.
  StopJoin();
  std::memcpy(browseAppId_, application->applicationId, 16);
  browseCallback_ = callback;
  browseUser_ = userValue;
  // The list is wiped before the thread starts, so entries from an earlier search never reach the
  // new callback.
  std::memset(FromLow32<void>(corewire_state.browseList), 0, sizeof(TBrowseEntry) * kBrowseEntries);
  browsing_ = true;
  browseThread_ = std::jthread([this](std::stop_token st) { BrowseThread(st); });
  return CW_OK;
}

int32_t Engine::StopEnumSessions() {
  std::lock_guard<std::recursive_mutex> g(api_);
  if (int32_t r = CheckStarted()) return r;
  if (!browsing_) return CW_NOT_BROWSING;
  StopBrowse();
  return CW_OK;
}

void Engine::StopBrowse() {
  browseThread_ = {};  // requests stop and joins
  browsing_ = false;
}

void Engine::BrowseThread(std::stop_token st) {
  try {
    auto* list = FromLow32<TBrowseEntry>(corewire_state.browseList);
    auto ask = Make<BrowseRequest>();
    std::memcpy(ask.applicationId, browseAppId_, 16);
    const std::string request = Bytes(ask);
    // hostAddress_ is known only after InitTCPIP resolved a host name; otherwise every listener on
    // the broadcast address is asked.
    uint32_t target = hostKnown_ ? hostAddress_ : htonl(INADDR_BROADCAST);
    uint64_t lastTick = RealMs() / 20;
    // Starting at 51 makes the first pass send at once; after that a request leaves whenever 51
    // ticks (about 1 s) have passed.
    uint64_t sinceSend = 51;
    while (!st.stop_requested()) {
      uint64_t tick = RealMs() / 20;
      sinceSend += tick - lastTick;
      lastTick = tick;
      if (sinceSend >= 51) {
        SendFrame(request, target, static_cast<uint16_t>(sendPort_), false);
        sinceSend = 0;
      }
      Datagram d;
      while (Receive(d)) {
        if (d.payload.size() != sizeof(BrowseReply) || TypeOf(d.payload) != kBrowseReply) continue;
        const TSessionDesc desc = Read<BrowseReply>(d.payload).session;
        if (std::memcmp(desc.applicationId, browseAppId_, 16) != 0) continue;
        std::lock_guard<std::mutex> b(browseLock_);
        int slot = -1;
        // A host already listed keeps its slot and gets its description refreshed; only a new
        // address takes the first free slot.
        for (int i = 0; i < kBrowseEntries && slot < 0; ++i)
          if (list[i].inUse && list[i].address == d.address) slot = i;
        for (int i = 0; i < kBrowseEntries && slot < 0; ++i)
          if (!list[i].inUse) slot = i;
        // With all kBrowseEntries slots used by other hosts, the reply is dropped.
        if (slot < 0) continue;
        list[slot].address = d.address;
        list[slot].session = desc;
        list[slot].inUse = 1;
      }
      {
        std::lock_guard<std::mutex> b(browseLock_);
        for (int i = 0; i < kBrowseEntries; ++i)
          if (list[i].inUse && browseCallback_) browseCallback_(&list[i].session, browseUser_);
      }
      WaitPass(20);
    }
  } catch (const std::exception& e) {
    ThreadEnded("browse", &e);
  } catch (...) {
    ThreadEnded("browse", nullptr);
  }
}

}  // namespace rp::corewire
