// The chat server's side of extension libraries: loading them from the program folder, the host
// slot table they call back through, their commands and their filters.
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "parley/unitChatServer.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

using platform::LowerCase;
using platform::Trim;

namespace {

// Copies s with its NUL into malloc'd memory, the form an extension's out string takes; returns
// null if malloc fails.
char* DupString(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

// Takes ownership of an extension's out string: it copies the text, frees it, and treats null as
// empty.
std::string TakeString(char* p) {
  if (!p) return {};
  std::string s(p);
  std::free(p);
  return s;
}

// Compares all 16 bytes; a null iid never matches.
bool SameGuid(const RpChatGuid* a, const RpChatGuid& b) { return a && std::memcmp(a, &b, sizeof b) == 0; }

// User values the server itself supplies; SetUserValue refuses to overwrite them.
const std::string kReservedNames[] = {"username", "channelid", "lastmessage", "lastsequence",
                                      "ip",       "port",      "password",    "isadmin"};

// The host slot table every extension library talks to.
TChatExtender& Ext(IChatHost* self) { return *reinterpret_cast<TChatExtender*>(self); }

// Answers only the host and IUnknown identifiers, and hands back the same object for both.
int32_t HostQueryInterface(IChatHost* self, const RpChatGuid* iid, void** out) {
  static const RpChatGuid host = RP_IID_ICHATHOST, unknown = RP_IID_IUNKNOWN;
  if (!out) return RP_CHAT_E_NOINTERFACE;
  if (SameGuid(iid, host) || SameGuid(iid, unknown)) {
    *out = self;
    return RP_CHAT_S_OK;
  }
  *out = nullptr;
  return RP_CHAT_E_NOINTERFACE;
}
// No reference counting: the host object is a member of its TChatExtender and lives as long as it,
// so both slots return -1.
int32_t HostAddRef(IChatHost*) { return -1; }
int32_t HostRelease(IChatHost*) { return -1; }
int32_t HostGetInterfaceVersion(IChatHost*) { return 1; }
void HostSetExtender(IChatHost* self, IChatExtender* x) { Ext(self).instance->SetExtender(Ext(self), x); }
void HostSetFilter(IChatHost* self, IChatFilter* f) { Ext(self).instance->SetFilter(Ext(self), f); }
// A null result pointer is ignored and a null name is read as empty; the value comes back as a
// malloc'd copy that the extension frees.
void HostGetUserValue(char** result, IChatHost* self, const char* name) {
  if (result) *result = DupString(Ext(self).instance->GetUserValue(name ? name : ""));
}
void HostSetUserValue(IChatHost* self, const char* name, const char* value) {
  Ext(self).instance->SetUserValue(name ? name : "", value ? value : "");
}
void HostGetUserValueById(char** result, IChatHost* self, int32_t id, const char* name) {
  if (result) *result = DupString(Ext(self).instance->GetUserValueById(id, name ? name : ""));
}
// The reserved slots do nothing, except that the getter still returns an empty malloc'd string.
void HostReservedGet(char** result, IChatHost*, void*) {
  if (result) *result = DupString("");
}
void HostReservedSet(IChatHost*, void*, void*) {}

const IChatHostVtbl kHostVtbl = {HostQueryInterface,   HostAddRef,      HostRelease,      HostGetInterfaceVersion,
                                 HostSetExtender,      HostSetFilter,   HostGetUserValue, HostSetUserValue,
                                 HostGetUserValueById, HostReservedGet, HostReservedSet};

}  // namespace

// names is comma-separated, and each entry is trimmed and looked up as name.so. For "a, b," the
// loop yields "a", "b" and an empty last entry, which is skipped; moving start past the end stops
// the loop.
void TChatServerInstance::LoadExtenders(const std::string& names) {
  size_t start = 0;
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    std::string name = Trim(names.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    start = comma == std::string::npos ? names.size() + 1 : comma + 1;
    // Libraries come only from the suite's library folders.
    if (name.empty() || name.find('/') != std::string::npos) continue;
    std::string path;
    // The first library folder holding the file wins; later folders are only checked while path is
    // still empty.
    for (const auto& dir : owner_.LibraryDirs())
      if (path.empty() && platform::FileExists(platform::IncludeTrailingDelimiter(dir) + name + ".so"))
        path = platform::IncludeTrailingDelimiter(dir) + name + ".so";
    if (path.empty()) continue;
    auto e = std::make_unique<TChatExtender>();
    // A library that fails to load leaves no entry behind.
    try {
      e->library = platform::Library(path);
    } catch (const platform::LibraryError& ex) {
      platform::DebugOutput(ex.what());
      continue;
    }
    e->host.vtbl = &kHostVtbl;
    e->instance = this;
    e->path = path;
    try {
      // Both entry points are tried in order, and either may be absent; a non-zero return stops
      // registration and is reported with its code.
      for (auto [sym, what] : {std::pair{"Zarn23ChatExtender", "Unable to load extender: "},
                               std::pair{"Zarn23ChatFilter", "Unable to load filter: "}}) {
        auto fn = e->library.Find<RpChatRegisterFn>(sym);
        if (!fn) continue;
        int32_t rc = fn(&e->host);
        if (rc != 0) throw std::runtime_error(std::string(what) + path + " (" + std::to_string(rc) + ").");
      }
    } catch (const std::exception& ex) {
      // On failure the library is unloaded and both objects are dropped, but the entry is still
      // kept; Filter and CmdExtension skip it because it is no longer loaded.
      e->library = platform::Library();
      e->extender = nullptr;
      e->filter = nullptr;
      platform::DebugOutput(ex.what());
    }
    extenders_.push_back(std::move(e));
  }
}

void TChatServerInstance::UnloadExtenders() {
  extenders_.clear();  // each unloads its library
}

// Runs every loaded filter in load order, each one seeing the previous one's output. current_
// names the speaker during each call, so host slots such as GetUserValue answer for that user.
std::string TChatServerInstance::Filter(const UserPtr& speaker, const std::string& text) {
  std::string current = text;
  for (auto& e : extenders_) {
    if (!e->library.Loaded() || !e->filter) continue;
    current_ = speaker;
    try {
      char* out = nullptr;
      int32_t rc =
          e->filter->vtbl->FilterMessage(e->filter, speaker ? speaker->name.c_str() : "", current.c_str(), &out);
      // The out string is freed even when the filter declines; only a positive return applies it.
      std::string replaced = TakeString(out);
      if (rc > 0) current = replaced;
    } catch (...) {
      platform::DebugOutput("chat filter failed: " + e->path);  // the message goes on unfiltered by it
    }
    current_.reset();
  }
  return current;
}

// Offers the command to each loaded extender in turn. The first one returning 1 answers. A thrown
// exception replies with its text and ends the search. If none handles the command, the user gets
// "Unknown command request".
void TChatServerInstance::CmdExtension(const UserPtr& u, const std::string& word, const std::string& rest) {
  for (auto& e : extenders_) {
    if (!e->library.Loaded() || !e->extender) continue;
    current_ = u;
    char* out = nullptr;
    int32_t rc = 0;
    std::string response;
    try {
      rc = e->extender->vtbl->ExecuteCommand(e->extender, u->name.c_str(), word.c_str(), rest.c_str(), &out);
      response = TakeString(out);
    } catch (const std::exception& ex) {
      current_.reset();
      return Reply(u, std::string("EXTENDER_ERROR: ") + ex.what());
    } catch (...) {
      current_.reset();
      return Reply(u, "EXTENDER_ERROR: unknown error");
    }
    current_.reset();
    if (rc == 1) return Reply(u, response);
  }
  Reply(u, "Unknown command request");
}

// ---- extension host slots ------------------------------------------------------------------

std::string TChatServerInstance::GetUserValue(const std::string& rawName) {
  // Without a current user every value is empty. Names are case-insensitive: reserved ones come
  // from the user record, and any other comes from custom, stored under its lower-cased name.
  if (!current_) return {};
  const TChatUser& u = *current_;
  std::string name = LowerCase(rawName);
  if (name == "username") return u.name;
  if (name == "channelid") return std::to_string(u.channelId);
  if (name == "lastmessage") return FormatChatTime(u.lastActivity);
  if (name == "lastsequence") return std::to_string(u.keepAlive);
  if (name == "ip") return platform::HostText(u.address);
  if (name == "port") return std::to_string(ntohs(u.address.sin_port));
  if (name == "password") return u.password;
  if (name == "isadmin") return u.admin ? "1" : "0";
  auto it = u.custom.find(name);
  return it == u.custom.end() ? std::string() : it->second;
}

// Only custom values can be set; a reserved name, in any letter case, is silently ignored.
void TChatServerInstance::SetUserValue(const std::string& rawName, const std::string& value) {
  if (!current_) return;
  std::string name = LowerCase(rawName);
  for (const auto& r : kReservedNames)
    if (name == r) return;
  current_->custom[name] = value;
}

std::string TChatServerInstance::GetUserValueById(int32_t userId, const std::string& name) {
  UserPtr u = FindUser(userId);
  if (!u) return {};
  // current_ is switched to the looked-up user only for the read and then restored, so a lookup
  // made inside a filter or command keeps the caller's user in place.
  UserPtr saved = current_;
  current_ = u;
  std::string v = GetUserValue(name);
  current_ = saved;
  return v;
}

}  // namespace rp
