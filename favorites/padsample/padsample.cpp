// padsample: an example tool plug-in for rallydesk, and the fixture of its tests. It registers one
// tool with every flag. Its answers before and after a join or a game start are read from the
// client's property bag ("padsample.beforejoin", "padsample.afterjoin", "padsample.beforestart",
// "padsample.afterstart": "0" answers no, anything else yes), so a test or a script sets them with
// SetValue (rallydesk --value NAME=VALUE). Every call is recorded, one line each, in "padsample.log"
// beside the favorites file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "favorites/unitZarnPadIntegrationIntf.h"

namespace {

char* Dup(const char* s) { return ::strdup(s); }

std::string Take(IPadPrimary* p, char* text) {
  std::string s = text ? text : "";
  if (text) p->vtbl->FreeText(p, text);
  return s;
}

void Record(IPadPrimary* p, const std::string& line) {
  std::string fav = Take(p, p->vtbl->FavoritesFilePath(p));
  size_t slash = fav.rfind('/');
  std::string path = (slash == std::string::npos ? std::string(".") : fav.substr(0, slash)) + "/padsample.log";
  if (FILE* f = std::fopen(path.c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

PadBool Answer(IPadPrimary* p, const char* name) {
  return Take(p, p->vtbl->GetValue(p, name)) == "0" ? PAD_FALSE : PAD_TRUE;
}

IPadTool gTool;

const IPadToolVtbl kVtbl = {
    /*QueryInterface*/ [](IPadTool* self, const PadGuid* iid, void** object) -> int32_t {
      if (iid && std::memcmp(iid, &IID_IPadTool, sizeof *iid) == 0) {
        *object = self;
        return PAD_S_OK;
      }
      *object = nullptr;
      return PAD_E_NOINTERFACE;
    },
    /*AddRef*/ [](IPadTool*) -> int32_t { return -1; },
    /*Release*/ [](IPadTool*) -> int32_t { return -1; },
    /*Key*/ [](IPadTool*) { return Dup("padsample"); },
    nullptr,
    nullptr,
    /*Caption*/ [](IPadTool*) { return Dup("Sample Tool"); },
    /*Hint*/ [](IPadTool*) { return Dup("The sample plug-in: records what it is asked"); },
    nullptr,
    /*Flags*/ [](IPadTool*) -> int32_t {
      return PAD_TOOL_CONTEXT_MENU | PAD_TOOL_TOOLS_MENU | PAD_TOOL_MANAGE | PAD_TOOL_SEND_TO;
    },
    /*Execute*/
    [](IPadTool*, IPadPrimary* p, PadElement server, int32_t) {
      std::string line = "Execute";
      // The selected favorite's element (a libxml2 node of the client); the sample only notes it.
      line += server ? " with a server" : " without a server";
      Record(p, line);
    },
    /*BeforeJoin*/
    [](IPadTool*, IPadPrimary* p, const char* nk) -> PadBool {
      PadBool a = Answer(p, "padsample.beforejoin");
      Record(p, std::string("BeforeJoin ") + (nk ? nk : "") + (a ? " yes" : " no"));
      return a;
    },
    /*AfterJoin*/
    [](IPadTool*, IPadPrimary* p, const char* nk) -> PadBool {
      PadBool a = Answer(p, "padsample.afterjoin");
      Record(p, std::string("AfterJoin ") + (nk ? nk : "") + (a ? " yes" : " no"));
      return a;
    },
    /*BeforeStart*/
    [](IPadTool*, IPadPrimary* p) -> PadBool {
      PadBool a = Answer(p, "padsample.beforestart");
      Record(p, std::string("BeforeStart") + (a ? " yes" : " no"));
      return a;
    },
    /*AfterStart*/
    [](IPadTool*, IPadPrimary* p) -> PadBool {
      PadBool a = Answer(p, "padsample.afterstart");
      Record(p, std::string("AfterStart") + (a ? " yes" : " no"));
      return a;
    },
    nullptr,
    /*SettingsChanged*/ [](IPadTool*, IPadPrimary* p) { Record(p, "SettingsChanged"); },
    /*FreeText*/ [](IPadTool*, char* text) { std::free(text); },
};

}  // namespace

extern "C" __attribute__((visibility("default"))) void PadInit20(IPadPrimary* primary) {
  gTool.vtbl = &kVtbl;
  Record(primary, "PadInit20 game " + std::to_string(primary->vtbl->GetGameMode(primary)));
  primary->vtbl->RegisterTool(primary, &gTool);
}
