// The 28 exported functions: each forwards to the one engine and never lets an exception out.
#include <new>

#include "corewire/corewire.h"
#include "corewire/engine.h"

namespace {

// The one engine is created on the first exported call and lives until the process ends.
rp::corewire::Engine& TheEngine() {
  static rp::corewire::Engine engine;
  return engine;
}

// Runs one call on the engine and maps any exception to a result code, because the C ABI allows
// none to pass.
template <class F>
int32_t Guard(F f) {
  try {
    return f(TheEngine());
  } catch (const std::bad_alloc&) {
    return CW_OUT_OF_MEMORY;
  } catch (...) {
    return CW_OUT_OF_MEMORY;
  }
}

}  // namespace

#ifdef _WIN32
// On Windows the names and their export come from corewire.def, so only C linkage is needed here.
#define CW_EXPORT extern "C"  // exported by name through corewire.def
#else
// Default visibility exports the name even when the library is built with hidden symbols.
#define CW_EXPORT extern "C" __attribute__((visibility("default")))
#endif
using rp::corewire::Engine;

// Each export takes its arguments by value into the lambda and returns the engine's result
// unchanged.
CW_EXPORT int32_t CW_CALL linkwire_Init() { return Guard([](Engine& e) { return e.Init(); }); }
CW_EXPORT int32_t CW_CALL linkwire_Close() { return Guard([](Engine& e) { return e.Close(); }); }
// Ports go through as given; the engine keeps their low 16 bits.
CW_EXPORT int32_t CW_CALL linkwire_SetPorts(int32_t r, int32_t s) { return Guard([=](Engine& e) { return e.SetPorts(r, s); }); }
CW_EXPORT int32_t CW_CALL linkwire_SetDynamicPortUsage(int32_t on) {
  return Guard([=](Engine& e) { return e.SetDynamicPortUsage(on); });
}
CW_EXPORT int32_t CW_CALL linkwire_GetRecvPort(int32_t* port) { return Guard([=](Engine& e) { return e.GetRecvPort(port); }); }
CW_EXPORT int32_t CW_CALL linkwire_LoadIPFilterFile(const char* f) {
  return Guard([=](Engine& e) { return e.LoadIPFilterFile(f); });
}
CW_EXPORT int32_t CW_CALL linkwire_EnableLogFile(const char* f, int32_t on) {
  return Guard([=](Engine& e) { return e.EnableLogFile(f, on); });
}
CW_EXPORT int32_t CW_CALL linkwire_InitTCPIP(const char* host) { return Guard([=](Engine& e) { return e.InitTCPIP(host); }); }
// The second and fifth arguments are part of the exported signature only; they are never passed
// on.
CW_EXPORT int32_t CW_CALL linkwire_EnumSessions(TSessionDesc* app, void*, TEnumSessionsCallback cb, void* user, void*) {
  return Guard([=](Engine& e) { return e.EnumSessions(app, cb, user); });
}
CW_EXPORT int32_t CW_CALL linkwire_StopEnumSessions() { return Guard([](Engine& e) { return e.StopEnumSessions(); }); }
CW_EXPORT int32_t CW_CALL linkwire_HostSession(TSessionDesc* s) { return Guard([=](Engine& e) { return e.HostSession(s); }); }
CW_EXPORT int32_t CW_CALL linkwire_JoinSession(TSessionDesc* s) { return Guard([=](Engine& e) { return e.JoinSession(s); }); }
CW_EXPORT int32_t CW_CALL linkwire_CancelJoin() { return Guard([](Engine& e) { return e.CancelJoin(); }); }
CW_EXPORT int32_t CW_CALL linkwire_CreatePlayer(uint32_t* id, TNetPlayerRecord* rec, int32_t flags) {
  return Guard([=](Engine& e) { return e.CreatePlayer(id, rec, flags); });
}
CW_EXPORT int32_t CW_CALL linkwire_DestroyPlayer(uint32_t id) { return Guard([=](Engine& e) { return e.DestroyPlayer(id); }); }
CW_EXPORT int32_t CW_CALL linkwire_GetPlayerName(uint32_t id, TNetPlayerRecord* rec) {
  return Guard([=](Engine& e) { return e.GetPlayerName(id, rec); });
}
CW_EXPORT int32_t CW_CALL linkwire_GetPlayerIPAddress(uint32_t id, uint32_t* address) {
  return Guard([=](Engine& e) { return e.GetPlayerIPAddress(id, address); });
}
CW_EXPORT int32_t CW_CALL linkwire_GetServerId(uint32_t* id) { return Guard([=](Engine& e) { return e.GetServerId(id); }); }
CW_EXPORT int32_t CW_CALL linkwire_SendToClient(const void* data, int32_t length, uint32_t id) {
  return Guard([=](Engine& e) { return e.SendToClient(data, length, id); });
}
CW_EXPORT int32_t CW_CALL linkwire_SendToServer(const void* data, int32_t length) {
  return Guard([=](Engine& e) { return e.SendToServer(data, length); });
}
// Messages are read through the engine's queues; Guard turns a failure into CW_OUT_OF_MEMORY.
CW_EXPORT int32_t CW_CALL linkwire_GetMessage(void* buffer, int32_t* length, uint32_t* sender) {
  return Guard([=](Engine& e) { return e.GetMessage(buffer, length, sender); });
}
CW_EXPORT int32_t CW_CALL linkwire_SendPacket(const void* data, int32_t length, uint32_t address, int32_t port) {
  return Guard([=](Engine& e) { return e.SendPacket(data, length, address, port); });
}
CW_EXPORT int32_t CW_CALL linkwire_EnableServerCompression(int32_t on) {
  return Guard([=](Engine& e) { return e.EnableServerCompression(on); });
}
CW_EXPORT int32_t CW_CALL linkwire_EnableClientCompression(int32_t on) {
  return Guard([=](Engine& e) { return e.EnableClientCompression(on); });
}
CW_EXPORT int32_t CW_CALL linkwire_GameCycleNotify() { return Guard([](Engine& e) { return e.GameCycleNotify(); }); }
CW_EXPORT int32_t CW_CALL linkwire_SetOnlineAppIDString(const char* t) {
  return Guard([=](Engine& e) { return e.SetOnlineAppIDString(t); });
}
// Closing the session and closing the network are separate exports; CloseTCPIP also closes an open
// session.
CW_EXPORT int32_t CW_CALL linkwire_CloseSession() { return Guard([](Engine& e) { return e.CloseSession(); }); }
CW_EXPORT int32_t CW_CALL linkwire_CloseTCPIP() { return Guard([](Engine& e) { return e.CloseTCPIP(); }); }
