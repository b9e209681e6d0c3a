// The 28 exports of linkwire.so: each runs its hook, then hands the game's call to corewire
// unchanged and returns corewire's result unchanged. No exception leaves an export.
#include "linkwire/linkwire_log.h"
#include "linkwire/linkwire_module.h"

// Gives each export C linkage and default visibility, so the game can find it by its plain name.
#define LW_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by the load constructor. A failed load exits the process, so the exports use it without a
// null check.
rp::linkwire::TLinkwireModule* g_module = nullptr;

// The load sequence runs when the game loads the stub, before any export is called.
__attribute__((constructor)) void LoadLinkwire() {
  try {
    // This function's own address is passed so the module can tell where the stub itself was
    // loaded from.
    g_module = &rp::linkwire::TLinkwireModule::Load(reinterpret_cast<const void*>(&LoadLinkwire));
  } catch (const std::exception& e) {
    rp::linkwire::DebugLog(0, std::string("LINKWIRE: load failed: ") + e.what());
    // _exit ends the game at once, without atexit handlers or static destructors.
    _exit(1);
  }
}

const rp::linkwire::TCorewireApi& Api() { return g_module->Api(); }

// Every exception is caught and logged, so a failing hook never stops the call from reaching
// corewire.
template <class F>
void Hook(F&& hook) noexcept {
  try {
    hook();
  } catch (const std::exception& e) {
    rp::linkwire::DebugLog(1, std::string("EXCEPTION.HOOK: ") + e.what());
  } catch (...) {
    rp::linkwire::DebugLog(1, "EXCEPTION.HOOK");
  }
}

// Even the debug line goes through Hook, so a logging failure cannot escape an export.
void Line(const char* name) { Hook([name] { rp::linkwire::ExportDebugLine(name); }); }

}  // namespace

LW_EXPORT int32_t linkwire_Init() {
  Line("linkwire_Init");
  return Api().Init();
}

LW_EXPORT int32_t linkwire_Close() {
  Line("linkwire_Close");
  // The session-end hook runs before corewire closes, while its state is still there.
  Hook([] { g_module->OnSessionEnd(); });
  return Api().Close();
}

LW_EXPORT int32_t linkwire_LoadIPFilterFile(const char* fileName) { return Api().LoadIPFilterFile(fileName); }

LW_EXPORT int32_t linkwire_EnableLogFile(const char* fileName, int32_t on) { return Api().EnableLogFile(fileName, on); }

LW_EXPORT int32_t linkwire_SetPorts(int32_t recvPort, int32_t sendPort) { return Api().SetPorts(recvPort, sendPort); }

LW_EXPORT int32_t linkwire_SetDynamicPortUsage(int32_t on) { return Api().SetDynamicPortUsage(on); }

LW_EXPORT int32_t linkwire_GetRecvPort(int32_t* port) { return Api().GetRecvPort(port); }

LW_EXPORT int32_t linkwire_InitTCPIP(const char* hostName) {
  Line("linkwire_InitTCPIP");
  return Api().InitTCPIP(hostName);
}

LW_EXPORT int32_t linkwire_CloseTCPIP() {
  Line("linkwire_CloseTCPIP");
  Hook([] { g_module->OnSessionEnd(); });
  return Api().CloseTCPIP();
}

LW_EXPORT int32_t linkwire_HostSession(TSessionDesc* session) {
  Line("linkwire_HostSession");
  // true marks a hosted session, while GetServerId below passes false for a joined one.
  Hook([] { g_module->OnSessionStart(true); });
  return Api().HostSession(session);
}

LW_EXPORT int32_t linkwire_JoinSession(TSessionDesc* session) { return Api().JoinSession(session); }

LW_EXPORT int32_t linkwire_CancelJoin() {
  Line("linkwire_CancelJoin");
  Hook([] { g_module->OnSessionEnd(); });
  return Api().CancelJoin();
}

LW_EXPORT int32_t linkwire_CreatePlayer(uint32_t* playerId, TNetPlayerRecord* record, int32_t flags) {
  Line("linkwire_CreatePlayer");
  return Api().CreatePlayer(playerId, record, flags);
}

LW_EXPORT int32_t linkwire_DestroyPlayer(uint32_t playerId) {
  Line("linkwire_DestroyPlayer");
  return Api().DestroyPlayer(playerId);
}

LW_EXPORT int32_t linkwire_CloseSession() {
  Line("linkwire_CloseSession");
  Hook([] { g_module->OnSessionEnd(); });
  return Api().CloseSession();
}

LW_EXPORT int32_t linkwire_EnumSessions(TSessionDesc* application, void* notRead, TEnumSessionsCallback callback,
                                        void* userValue, void* notRead2) {
  return Api().EnumSessions(application, notRead, callback, userValue, notRead2);
}

LW_EXPORT int32_t linkwire_StopEnumSessions() { return Api().StopEnumSessions(); }

LW_EXPORT int32_t linkwire_SendPacket(const void* data, int32_t length, uint32_t address, int32_t port) {
  // The hook sees the outgoing packet before corewire sends it, and before the debug line.
  Hook([=] { g_module->OnPacket(data, length); });
  Line("linkwire_SendPacket");
  return Api().SendPacket(data, length, address, port);
}

LW_EXPORT int32_t linkwire_GetPlayerName(uint32_t playerId, TNetPlayerRecord* record) {
  return Api().GetPlayerName(playerId, record);
}

LW_EXPORT int32_t linkwire_GetMessage(void* buffer, int32_t* length, uint32_t* sender) {
  // The hook runs before corewire fills the buffer, so it never sees the message being fetched.
  Hook([] { g_module->OnMessage(); });
  return Api().GetMessage(buffer, length, sender);
}

LW_EXPORT int32_t linkwire_SendToClient(const void* data, int32_t length, uint32_t playerId) {
  return Api().SendToClient(data, length, playerId);
}

LW_EXPORT int32_t linkwire_SendToServer(const void* data, int32_t length) { return Api().SendToServer(data, length); }

LW_EXPORT int32_t linkwire_GetServerId(uint32_t* playerId) {
  Line("linkwire_GetServerId");
  Hook([] { g_module->OnSessionStart(false); });
  return Api().GetServerId(playerId);
}

LW_EXPORT int32_t linkwire_EnableServerCompression(int32_t on) { return Api().EnableServerCompression(on); }

LW_EXPORT int32_t linkwire_EnableClientCompression(int32_t on) { return Api().EnableClientCompression(on); }

LW_EXPORT int32_t linkwire_GetPlayerIPAddress(uint32_t playerId, uint32_t* address) {
  return Api().GetPlayerIPAddress(playerId, address);
}

LW_EXPORT int32_t linkwire_GameCycleNotify() {
  // Called on every game cycle, which drives the start-and-tick work of the module.
  Hook([] { g_module->OnGameCycle(); });
  return Api().GameCycleNotify();
}

LW_EXPORT int32_t linkwire_SetOnlineAppIDString(const char* text) {
  Line("linkwire_SetOnlineAppIDString");
  // Setting the online app text also counts as the start of a hosted session.
  Hook([] { g_module->OnSessionStart(true); });
  return Api().SetOnlineAppIDString(text);
}
