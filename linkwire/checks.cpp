// The check modules: heartbeat, skin check, DEM lobby report, old anti-cheat patch, value reset,
// Ironveil build, and the detection checks for cheat programs.
#include "linkwire/checks.h"

#include <strings.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

#include "linkwire/datagram.h"
#include "linkwire/linkwire_log.h"
#include "platform/net.h"
#include "linkwire/skin_check.h"
#include "linkwire/stub_digest.h"
#include "platform/desktop.h"
#include "platform/message_box.h"
#include "platform/paths.h"
#include "platform/process_list.h"
#include "platform/process_memory.h"
#include "shared/unitCBOSPacketIntf.h"

namespace rp::linkwire {

namespace {

// Set by RegisterChecks and LoadTimeChecks. Only StartDelayedReporter and DebuggerCheck test it
// for null; every other check uses it directly.
TPostServerThread* g_thread = nullptr;

constexpr char kBoxCaption[] = "Rallypoint Cheat Blocker";
constexpr char kModifiedFileBoxText[] =
    "A modified game file was found. This file does not match any\r\rstandard patches such as the NO-CD Patch, "
    "NO-Saw, or Sniper\r\rOnly patch.\r\rYou can correct the problem by removing the patched version\ror by "
    "reinstalling the game.\r\rIf neither of these options are suitable you may use the in game\r\"Update "
    "Product\" button to uninstall the Cheat Blocker.";
constexpr char kSkinBoxText[] =
    "Modified player skins have been detected in your Zarn2 directory\ror within your ZARN2.PFF file. The game "
    "will be terminated.\r\rYou can correct the problem by removing the modified skins\ror by reinstalling the "
    "game.\r\rIf neither of these options are suitable you may need to reinstall\rthe game to remove the Cheat "
    "Blocker.";

// The "%s" form copies the text without interpreting it and cuts it to 255 characters plus the
// terminator.
TCheckRecord MakeRecord(const char* text, uint8_t games) {
  TCheckRecord r;
  std::snprintf(r.text, sizeof r.text, "%s", text);
  r.games = games;
  return r;
}

// A reporter that waits, then reports (and so ends the game); it frees itself.
void StartDelayedReporter(uint32_t delayMs, int32_t detail, uint8_t category, std::string extra) {
  // Everything is captured by copy, so the detached thread needs nothing from the caller. g_thread
  // is read only after the sleep.
  std::thread([=] {
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    if (g_thread) g_thread->ReportDetection(detail, category, extra);
  }).detach();
}

// ---- Heartbeat ----------------------------------------------------------------------------------

std::atomic<TCheckConfig*> g_heartbeatConfig{nullptr};

void HeartbeatTick(TCheckRecord*, int32_t) {
  TCheckConfig* config = g_heartbeatConfig;
  // A heartbeat needs the game's socket to have been read and a session in progress; until Start
  // stores the config, nothing is sent.
  if (!config || config->socket == -1 || config->inSession == 0) return;
  try {
    TGameReaders& readers = g_thread->Readers();
    TCBOSHeartbeat h;
    h.serverName = readers.GameServerName();
    h.gameMode = config->gameMode;
    h.version = config->versionText;
    h.secondText = readers.GameServerSecondText();
    h.address = readers.GameServerAddress();
    h.gameType = readers.GameType();
    // Post-increment: the first heartbeat after a reload, which resets sequence to 0, carries 0,
    // and the next carries 1.
    h.sequence = config->sequence++;
    h.flags = config->flags;
    h.machineId = MachineIdText();
    h.sessionName = readers.CorewireBrowseName();
    // The browse name wins. The session name is used only when the browse name is empty.
    if (h.sessionName.empty()) h.sessionName = readers.CorewireSessionName();
    const std::string payload = BuildHeartbeatPayload(h);
    config->SendToCentral(payload.data(), int32_t(payload.size()));
    // When hosting is 0, the same payload also goes to the game server.
    if (config->hosting == 0) config->SendToGameServer(payload.data(), int32_t(payload.size()));
  } catch (const std::exception& e) {
    DebugLog(1, std::string("B7: ") + e.what());
    // Rethrown after logging, so TickAll logs it a second time under its own prefix.
    throw;
  }
}

TCheckRecord HeartbeatRecord() {
  TCheckRecord r = MakeRecord("Heartbeat", kGameBitZarn2 | kGameBitIronveil | kGameBitRedknife);
  r.Start = [](TCheckRecord*, int32_t, TCheckConfig* config) { g_heartbeatConfig = config; };
  r.Stop = [] { g_heartbeatConfig = nullptr; };
  r.Tick = HeartbeatTick;
  return r;
}

// ---- Skin check ---------------------------------------------------------------------------------

std::atomic<bool> g_skinReported{false};
std::atomic<bool> g_skinErrorRaised{false};

void SkinStart(TCheckRecord*, int32_t, TCheckConfig*) {
  std::vector<TSkinMismatch> found;
  std::string error;
  try {
    ScanSkins(g_thread->Directory(), WatchedSkins(), found);
  } catch (const std::exception& e) {
    error = e.what();
  }
  for (const auto& m : found) {
    DebugLog(1, SkinLogLine(m));
    // One reporter and one box per process: every game cycle starts the check again.
    if (g_skinReported.exchange(true)) continue;
    std::random_device random;
    // The delay is 40000 plus 0..19 whole seconds before scaling. For example, random() % 20 = 7
    // gives ScaledMs(47000).
    StartDelayedReporter(ScaledMs(40000 + 1000 * (random() % 20)), m.id, 2, "");
    platform::SystemMessageBox(kBoxCaption, kSkinBoxText, platform::MessageBoxIcon::Error,
                               reinterpret_cast<const void*>(&SkinStart));
  }
  // The check runs at every game cycle: a missing archive is logged once, not every second.
  if (!error.empty() && !g_skinErrorRaised.exchange(true)) throw std::runtime_error(error);
}

TCheckRecord SkinRecord() {
  TCheckRecord r = MakeRecord("Skin check", kGameBitZarn2);
  r.Start = SkinStart;
  return r;
}

// ---- DEM lobby report ---------------------------------------------------------------------------

std::atomic<TCheckConfig*> g_demConfig{nullptr};

bool DemFilter(TCheckRecord*, int32_t, char* buffer, int32_t capacity) {
  TCheckConfig* config = g_demConfig;
  // Runs only when hosting and not on the alternate build. The settings file is read again on each
  // call.
  if (!config || config->hosting == 0 || config->alternateBuild != 0) return false;
  const TLinkwireSettings settings = ReadLinkwireSettings(g_thread->Directory() + "linkwire.ini");
  if (settings.demEnabled == 0 || settings.demServer.empty() || settings.demPort <= 0) return false;
  const int socket = g_thread->Readers().CorewireSocket();
  uint32_t address = 0;
  // Both 0 and -1 count as no socket yet.
  if (socket == -1 || socket == 0 || !platform::ParseIPv4(ServerHost(settings.demServer), address)) return false;
  TGameReaders& readers = g_thread->Readers();
  // strnlen stops at capacity, so a buffer without a terminator is not read past its end.
  const std::string packet(buffer, strnlen(buffer, size_t(capacity)));
  const std::string datagram =
      BuildDemDatagram(readers.CorewireSessionName(), readers.GameType(), readers.CorewirePlayers().second,
                       CurrentPlayers(packet), config->versionText, config->gameMode);
  try {
    SendDatagramFrom(socket, address, settings.demPort, datagram);
  } catch (const std::exception& e) {
    DebugLog(1, std::string("DEM: ") + e.what());
  }
  // Always false, so this filter never claims the packet and any filter after it still runs.
  return false;
}

TCheckRecord DemRecord() {
  TCheckRecord r = MakeRecord("DEM lobby report", kGameBitZarn2 | kGameBitIronveil | kGameBitRedknife);
  r.Start = [](TCheckRecord*, int32_t, TCheckConfig* config) { g_demConfig = config; };
  r.Stop = [] { g_demConfig = nullptr; };
  r.PostFilter = DemFilter;
  return r;
}

// ---- Old anti-cheat patch (Stormline 2) ---------------------------------------------------------

std::atomic<TCheckConfig*> g_acpConfig{nullptr};
std::atomic<bool> g_settingsHeld{false};

const char* GameTypeTag(int type) {
  static const char* tags[] = {"COOP++~2NO+CHEAT", "DM++~2NO+CHEAT", "TDM++~2NO+CHEAT", "KOTH++~2NO+CHEAT",
                               "TKOTH++~2NO+CHEAT", "CTF++~2NO+CHEAT", "SD++~2NO+CHEAT", "AD++~2NO+CHEAT",
                               "F++~2NO+CHEAT"};
  // Types 0..8 map to a tag. Any other type gives nullptr, and AcpOnMessage then writes no text.
  return type >= 0 && type <= 8 ? tags[type] : nullptr;
}

void AcpOnMessage(TCheckRecord*, int32_t) {
  TCheckConfig* config = g_acpConfig;
  if (!config || config->acpOldEnabled == 0) return;
  const TGameReaders& readers = g_thread->Readers();
  const TGameAddressTable& table = readers.Table();
  // The held settings are written once per process. The game-type text below is rewritten at every
  // message.
  if (!g_settingsHeld.exchange(true)) {
    const int32_t off = 0;
    for (const uint64_t address : table.heldSettings) readers.Memory().Write(address, &off, sizeof off);
  }
  if (const char* tag = GameTypeTag(readers.GameType())) {
    // The +1 also writes the terminator. The longest tag is 17 characters, so 18 bytes fit the
    // 32-byte field.
    readers.Memory().Write(table.advertisedGameType, tag, std::strlen(tag) + 1);
  }
}

TCheckRecord AcpRecord() {
  TCheckRecord r = MakeRecord("Old anti-cheat patch", kGameBitZarn2);
  r.Start = [](TCheckRecord*, int32_t, TCheckConfig* config) { g_acpConfig = config; };
  r.Stop = [] { g_acpConfig = nullptr; };
  r.OnMessage = AcpOnMessage;
  return r;
}

// ---- Value reset (Stormline 2, standard build) --------------------------------------------------

std::atomic<TCheckConfig*> g_resetConfig{nullptr};
std::atomic<uint32_t> g_resetMessages{0};

// Keeps the 32-bit field within 0..kResetFieldMax. For example, 7 or -1 is rewritten as 0, while 4
// is left alone.
void ResetValue() {
  TCheckConfig* config = g_resetConfig;
  if (!config || config->gameMode != kModeZarn2 || config->inSession == 0) return;
  if (g_thread->Readers().AlternateBuild()) return;
  const TGameReaders& readers = g_thread->Readers();
  int32_t value = 0;
  // If the read fails, nothing is written.
  if (!readers.Memory().Read(readers.Table().resetField, &value, sizeof value)) return;
  if (value < 0 || value > kResetFieldMax) {
    const int32_t zero = 0;
    readers.Memory().Write(readers.Table().resetField, &zero, sizeof zero);
  }
}

TCheckRecord ResetRecord() {
  TCheckRecord r = MakeRecord("Value reset", kGameBitZarn2);
  r.Start = [](TCheckRecord*, int32_t, TCheckConfig* config) {
    g_resetConfig = config;
    ResetValue();
  };
  r.Stop = [] { g_resetConfig = nullptr; };
  r.OnMessage = [](TCheckRecord*, int32_t) {
    // The counter spans the whole process, so the 64th, 128th and later messages each run a reset.
    if (++g_resetMessages % 64 == 0) ResetValue();
  };
  r.Tick = [](TCheckRecord*, int32_t) { ResetValue(); };
  return r;
}

// ---- Ironveil build -----------------------------------------------------------------------------

TCheckRecord IronveilBuildRecord() {
  TCheckRecord r = MakeRecord("Ironveil build", kGameBitIronveil);
  r.Start = [](TCheckRecord*, int32_t, TCheckConfig*) {
    platform::Desktop desktop;
    // The title must match exactly, including the two spaces after the comma.
    g_thread->Readers().SetIronveilBuild37(desktop.FindWindow("", "Stormline Ironveil,  V1.00.37") != 0);
  };
  return r;
}

// ---- Detection checks ---------------------------------------------------------------------------

bool ContainsNoCase(const std::string& text, const std::string& part) {
  // An empty part never matches, and neither does one longer than the text.
  if (part.empty() || part.size() > text.size()) return false;
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (strncasecmp(text.c_str() + i, part.c_str(), part.size()) == 0) return true;
  }
  return false;
}

// The digest of the game executable's read-only code, taken at the first Start.
std::atomic<bool> g_codeRecorded{false};
std::string g_codeDigest;

std::string GameCodeDigest() {
  const platform::ProcessMemory self(getpid());
  std::string digest;
  // Each code region adds its hash and a ';' in region order. Two digests are equal only when
  // every region's bytes hash the same and the regions come in the same order.
  for (const auto& region : platform::OwnCodeRegions(platform::ExecutablePath())) {
    const std::string code = self.ReadBytes(region.start, size_t(region.size));
    digest += std::to_string(std::hash<std::string>{}(code)) + ";";
  }
  return digest;
}

void ProgramChecks() {
  for (const auto& process : platform::ListProcesses()) {
    for (const auto& name : DetectionLists().processes) {
      // The first listed process ends the whole check with one report, and the window scan is
      // skipped.
      if (strcasecmp(process.name.c_str(), name.c_str()) == 0) return g_thread->ReportDetection(-2000, 4, "");
    }
  }
  platform::Desktop desktop;
  for (const auto& window : desktop.EnumWindows()) {
    for (size_t i = 0; i < DetectionLists().windowTitles.size(); ++i) {
      // The detail encodes the list position. For example, the second title gives 3001.
      if (ContainsNoCase(window.title, DetectionLists().windowTitles[i]))
        return g_thread->ReportDetection(int32_t(3000 + i), 3, "");
    }
  }
}

// The stub's own file against the digest of its code recorded at build time (an unstamped build
// has none and is not checked).
void StubFileCheck() {
  const TStubDigest& recorded = RecordedStubDigest();
  if (recorded == TStubDigest{}) return;
  std::ifstream in(platform::ModulePathOf(reinterpret_cast<const void*>(&StubFileCheck)), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TStubDigest found{};
  try {
    // If the digest cannot be taken, found keeps its default, which differs from a stamped
    // recorded digest, so the file is treated as modified.
    found = CodeSegmentsDigest(bytes);
  } catch (const std::exception& e) {
    DebugLog(1, std::string("SF: ") + e.what());
  }
  if (found == recorded) return;
  platform::SystemMessageBox(kBoxCaption, kModifiedFileBoxText, platform::MessageBoxIcon::Error,
                             reinterpret_cast<const void*>(&StubFileCheck));
  g_thread->ReportDetection(8499, 0, "tn=" + std::to_string(DigestNumber(found)));
}

TCheckRecord DetectionRecord() {
  TCheckRecord r = MakeRecord("Detection", kGameBitZarn2 | kGameBitIronveil | kGameBitRedknife);
  r.Start = [](TCheckRecord*, int32_t, TCheckConfig*) {
    // Only the first Start in the process records the code digest and checks the stub file. Later
    // Starts, one per game cycle, only scan processes and windows.
    if (!g_codeRecorded.exchange(true)) {
      g_codeDigest = GameCodeDigest();
      StubFileCheck();
    }
    ProgramChecks();
  };
  r.Tick = [](TCheckRecord*, int32_t) {
    // An empty digest, meaning no code regions were found, turns the code comparison off.
    if (g_codeRecorded && !g_codeDigest.empty() && GameCodeDigest() != g_codeDigest)
      g_thread->ReportDetection(-9999, 0, "");
    // A zero from the optional SelfIntegrity hook is reported with the same detail as a stub file
    // mismatch.
    if (g_thread->Config().SelfIntegrity && g_thread->Config().SelfIntegrity() == 0)
      g_thread->ReportDetection(8499, 0, "");
    ProgramChecks();
  };
  return r;
}

}  // namespace

const TDetectionLists& DetectionLists() {
  static const TDetectionLists lists = {
      {"libspeedhack.so", "zarnhook.so", "aimassist.so", "speedhack.dll", "zarnhook.dll"},
      {"scanmem", "gameconqueror", "cheatengine", "zarntrainer"},
      {"Cheat Engine", "Zarn Trainer", "Stormline Trainer"},
  };
  return lists;
}

void DebuggerCheck() {
  // Before registration there is no thread to report through.
  if (!g_thread) return;
  const int tracer = platform::TracerProcessId();
  // Any positive tracer process id counts as a debugger.
  if (tracer > 0) g_thread->ReportDetection(-1000, 0, "");
}

void LoadTimeChecks(TPostServerThread& thread) {
  g_thread = &thread;
  try {
    const platform::ProcessMemory self(getpid());
    for (const auto& module : self.Modules()) {
      for (size_t i = 0; i < DetectionLists().libraries.size(); ++i) {
        if (strcasecmp(module.name.c_str(), DetectionLists().libraries[i].c_str()) == 0) {
          // Reported from a thread of its own: the loader is still at work in this one.
          StartDelayedReporter(0, int32_t(5000 + i), 5, "");
          // Only the first listed library found is reported.
          return;
        }
      }
    }
  } catch (const std::exception& e) {
    DebugLog(1, std::string("LT: ") + e.what());
  }
}

void RegisterChecks(TCheckSet& set, TPostServerThread& thread) {
  // Set before any record is built, so every check's entry points can reach the thread once the
  // set drives them.
  g_thread = &thread;
  set.Register(HeartbeatRecord());
  set.Register(SkinRecord());
  set.Register(DemRecord());
  set.Register(AcpRecord());
  set.Register(ResetRecord());
  set.Register(IronveilBuildRecord());
  set.Register(DetectionRecord());
}

}  // namespace rp::linkwire
