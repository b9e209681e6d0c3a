// An example chat extension: a word filter and the commands //time, //count (a per-user counter
// kept in the host's custom user values), //get name, //set name value, //whois id and //fail
// (which throws).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <stdexcept>
#include <string>

#include "parley/chat_extension.h"

namespace {

// Set by either entry point, and used by every command that reads or writes the host's user
// values.
IChatHost* gHost = nullptr;

// Returns a malloc'd copy, or null when malloc fails. It is the counterpart of the std::free that
// HostValue applies to the host's strings.
char* Dup(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (p) std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

std::string HostValue(const char* name) {
  char* out = nullptr;
  // The host hands its string back through `out`; null reads as empty.
  gHost->vtbl->GetUserValue(&out, gHost, name);
  std::string v = out ? out : "";
  std::free(out);
  return v;
}

// Every interface query is refused, with `out` cleared.
int32_t NoInterface(void*, const RpChatGuid*, void** out) {
  if (out) *out = nullptr;
  return RP_CHAT_E_NOINTERFACE;
}
template <class T>
int32_t QI(T* self, const RpChatGuid* iid, void** out) { return NoInterface(self, iid, out); }
// A constant count: the filter and extender are static globals and are never freed.
template <class T>
int32_t Ref(T*) { return 1; }

// Words replaced by asterisks, whole words only, without regard to case.
const char* const kWords[] = {"darn", "heck"};

bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Returns 0 and leaves newMessage untouched when nothing matched. Example: "Heck, darned" gives
// "****, darned", because "darn" in "darned" is followed by a letter.
int32_t FilterMessage(IChatFilter*, const char*, const char* message, char** newMessage) {
  std::string text = message ? message : "";
  bool changed = false;
  for (const char* w : kWords) {
    size_t len = std::strlen(w);
    for (size_t i = 0; i + len <= text.size(); ++i) {
      if (strncasecmp(text.c_str() + i, w, len) != 0) continue;
      // Whole words only: a letter or digit on either side skips the hit.
      if ((i > 0 && IsWordChar(text[i - 1])) || (i + len < text.size() && IsWordChar(text[i + len]))) continue;
      text.replace(i, len, std::string(len, '*'));
      changed = true;
    }
  }
  if (!changed) return 0;
  *newMessage = Dup(text);
  return 1;
}

int32_t ExecuteCommand(IChatExtender*, const char* userName, const char* command, const char* params,
                       char** response) {
  std::string cmd = command ? command : "";
  if (cmd == "time") {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "Server time: %Y-%m-%d %H:%M:%S", &tm);
    *response = Dup(buf);
    return 1;
  }
  if (cmd == "count") {
    // An unset or non-numeric value reads as 0, so the first count gives 1.
    int n = std::atoi(HostValue("Count").c_str()) + 1;
    gHost->vtbl->SetUserValue(gHost, "COUNT", std::to_string(n).c_str());
    *response = Dup(std::string(userName ? userName : "") + " in channel " + HostValue("channelid") +
                    ": count " + std::to_string(n));
    return 1;
  }
  if (cmd == "get") {
    *response = Dup(HostValue(params ? params : ""));
    return 1;
  }
  if (cmd == "set") {
    std::string rest = params ? params : "";
    // "color red blue" sets color to "red blue"; without a blank the value is empty.
    size_t sp = rest.find(' ');
    std::string name = rest.substr(0, sp), value = sp == std::string::npos ? "" : rest.substr(sp + 1);
    gHost->vtbl->SetUserValue(gHost, name.c_str(), value.c_str());
    *response = Dup("set " + name);
    return 1;
  }
  if (cmd == "whois") {
    char* out = nullptr;
    // A non-numeric id reads as 0 through atoi.
    gHost->vtbl->GetUserValueById(&out, gHost, std::atoi(params ? params : ""), "username");
    std::string name = out ? out : "";
    std::free(out);
    // The current user is back after the lookup.
    *response = Dup(name.empty() ? "nobody" : name + " (asked by " + HostValue("USERNAME") + ")");
    return 1;
  }
  // The exception leaves through the host's callback.
  if (cmd == "fail") throw std::runtime_error("the example command failed");
  // 0 for commands this extension does not know.
  return 0;
}

// Both tables fill their first three slots with QI and Ref, then the one handler.
const IChatFilterVtbl kFilterVtbl = {QI<IChatFilter>, Ref<IChatFilter>, Ref<IChatFilter>, FilterMessage};
const IChatExtenderVtbl kExtenderVtbl = {QI<IChatExtender>, Ref<IChatExtender>, Ref<IChatExtender>, ExecuteCommand};
IChatFilter gFilter = {&kFilterVtbl};
IChatExtender gExtender = {&kExtenderVtbl};

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t Zarn23ChatExtender(IChatHost* host) {
  // Refuses (returns 1) unless the host reports interface version 1.
  if (!host || host->vtbl->GetInterfaceVersion(host) != 1) return 1;
  gHost = host;
  host->vtbl->SetExtender(host, &gExtender);
  return 0;
}

extern "C" __attribute__((visibility("default"))) int32_t Zarn23ChatFilter(IChatHost* host) {
  if (!host) return 1;
  gHost = host;
  host->vtbl->SetFilter(host, &gFilter);
  return 0;
}
