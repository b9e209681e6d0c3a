#include "commandpost/web_service.h"

#include <cstdio>
#include <cstring>

#include "commandpost/game_maps.h"
#include "commandpost/game_start.h"
#include "commandpost/user_admin.h"
#include "commandpost/web_module.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

using soap::ESoapFault;
using soap::SoapCall;
using soap::SoapParamDef;
using soap::SoapValue;

namespace {

// What one request brings along: the Basic user (name and remote address).
struct RequestContext {
  const TUserInfo& basic;
};

ESoapFault Failure(const std::string& text) { return ESoapFault("Server", text); }

SoapValue NamedValue(const std::string& name, const std::string& value, int64_t tag, int64_t tag2 = 0) {
  SoapValue v = SoapValue::Struct("TOPXNamedValue");
  v.Add("Name", SoapValue::String(name)).Add("Value", SoapValue::String(value));
  v.Add("Tag", SoapValue::Int(tag)).Add("Tag2", SoapValue::Int(tag2));
  return v;
}

SoapValue NamedValueList() { return SoapValue::Array("TOPXNamedValue", "TOPXNamedValueList"); }

std::string TwoDigits(int32_t n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d", n);
  return buf;
}

// One operation's run: the session, its log and its target.
class Op {
 public:
  Op(CommandPost& post, GameControl& control, SoapCall& call, const char* name)
      : post_(post), control_(control), call_(call), ctx_(*static_cast<RequestContext*>(call.context)), name_(name) {}

  const SoapValue& Param(const char* name) const { return call_.request.Param(name); }
  int32_t Int(const char* name) const { return Param(name).AsInt32(); }
  std::string Text(const char* name) const { return Param(name).AsString(); }

  // The session of ASessionID for this Basic user; `level` is the operation's minimum.
  TWebSession& Session(int32_t level = LevelNotLoggedIn) {
    int32_t id = Int("ASessionID");
    int minutes = platform::IniFile(post_.IniPath())
                      .ReadInteger("Config", "WebSessionTimeout", kDefaultWebSessionTimeoutMinutes);
    session_ = post_.GetSession(id, ctx_.basic.Name, std::chrono::minutes(minutes > 0 ? minutes : 0));
    if (!session_) {
      post_.Log(ctx_.basic.Name, ctx_.basic.RemoteAddress, std::string(name_) + ": session is invalid.");
      throw Failure(msgSessionInvalid);
    }
    session_->user.RemoteAddress = ctx_.basic.RemoteAddress;
    if (session_->user.Level < level) {
      Log("Denied due to required level: " + std::to_string(level));
      throw Failure(msgInsufficientUserLevel);
    }
    return *session_;
  }
  void Log(const std::string& text) {
    if (session_) post_.Log(session_->user.Name, ctx_.basic.RemoteAddress, text);
    else post_.Log(ctx_.basic.Name, ctx_.basic.RemoteAddress, text);
  }
  GameLog Logger() {
    return [this](const std::string& l) { Log(l); };
  }
  // The session's target game server: its window while it is one, else the first of its mode.
  HWND Target() {
    HWND window = control_.ResolveTarget(session_->gameMode, session_->targetWindow);
    if (!window) throw Failure(msgNoGameServer);
    session_->targetWindow = window;
    return window;
  }
  int32_t TargetMode(HWND window) { return control_.GameModeOfWindow(window); }
  SoapCall& Call() { return call_; }
  const TUserInfo& Basic() const { return ctx_.basic; }

 private:
  CommandPost& post_;
  GameControl& control_;
  SoapCall& call_;
  RequestContext& ctx_;
  const char* name_;
  std::shared_ptr<TWebSession> session_;
};

// Held while an operation drives a game.
struct Busy {
  explicit Busy(CommandPost& post) : guard(post.Busy()) {
    if (!guard.Owned()) throw Failure(msgServerBusy);
  }
  BusyGuard guard;
};

SoapParamDef In(const char* name, const char* type) { return {name, type, false}; }
SoapParamDef Out(const char* name, const char* type) { return {name, type, true}; }
const SoapParamDef kSession{"ASessionID", "xsd:int", false};

}  // namespace

WebService::WebService(CommandPost& post, GameControl& control, HWND ownWindow,
                       std::function<int32_t()> webRemoteGameMode)
    : post_(post),
      control_(control),
      ownWindow_(ownWindow),
      webRemoteGameMode_(std::move(webRemoteGameMode)),
      service_("ICommandPost", kCommandPostSoapNamespace) {
  service_.AddType({"TOPXNamedValue", {{"Name", "xsd:string"}, {"Value", "xsd:string"}, {"Tag", "xsd:int"}, {"Tag2", "xsd:int"}}, {}});
  service_.AddType({"TOPXNamedValueList", {}, "TOPXNamedValue"});
  service_.AddType({"TOPXMap",
                    {{"Filename", "xsd:string"},
                     {"Mission", "xsd:string"},
                     {"Creator", "xsd:string"},
                     {"Offset", "xsd:int"},
                     {"Attributes", "xsd:int"},
                     {"SavedAttributes", "xsd:int"},
                     {"Enabled", "xsd:boolean"}},
                    {}});
  service_.AddType({"TOPXMapList", {}, "TOPXMap"});
  service_.AddType({"TStringDynArray", {}, "xsd:string"});
  Register();
}

std::pair<int, std::string> WebService::Handle(const std::string& body, const TUserInfo& basicUser) const {
  RequestContext context{basicUser};
  return service_.Dispatch(body, {}, &context);
}

void WebService::Register() {
  auto add = [this](const char* name, std::vector<SoapParamDef> params, const char* returnType,
                    std::function<void(Op&)> body) {
    CommandPost& p = post_;
    GameControl& c = control_;
    service_.AddOperation({name, std::move(params), returnType ? returnType : "", [&p, &c, name, body](SoapCall& call) {
                             Op op(p, c, call, name);
                             body(op);
                           }});
  };
  // Console commands to the session's target server.
  auto console = [this](Op& op, int32_t level, const std::string& logText, const std::string& command) {
    op.Session(level);
    op.Log(logText);
    HWND window = op.Target();
    Busy busy(post_);
    control_.ConsoleCommand(command, op.TargetMode(window), window, true);
  };
  // Typed into the target brought to the front: a blank, the command key, the command, Enter.
  auto typed = [this](Op& op, const std::string& logText, const std::string& command) {
    op.Session(LevelCycleMap);
    op.Log(logText);
    HWND window = op.Target();
    Busy busy(post_);
    control_.BringToFront(window, true);
    control_.TypeKeys(" ", 0);
    control_.Wait(100);
    control_.TypeKeys(post_.CommandKey(), 0);
    control_.Desk().Sleep(post_.DefaultWait());
    control_.TypeKeys(command, 0);
    control_.Wait(250);
    control_.TypeKeys("\r", 0);
    control_.Wait(250);
  };

  add("GetVersion", {}, "xsd:int", [](Op& op) { op.Call().Return(SoapValue::Int(kCommandPostSoapVersion)); });

  add("Authenticate", {In("AUserID", "xsd:string"), In("APassCode", "xsd:string"), Out("ALevel", "xsd:int")}, "xsd:int",
      [this](Op& op) {
        std::string name = op.Text("AUserID"), password = op.Text("APassCode");
        auto fail = [&](const std::string& text) {
          post_.Log(op.Basic().Name, op.Basic().RemoteAddress, "Login: (" + name + "): " + text);
          throw Failure(text);
        };
        if (name.size() > kMaxNameText) fail("User name is longer than 31 characters.");
        if (password.size() > kMaxNameText) fail("Password is longer than 31 characters.");
        TUserInfo user = post_.LookupUser(name);
        if (user.Level < 0) fail("Unable to identify user.");
        if (!post_.CheckPassword(user, password)) fail(msgUnableToLoginAsUser);
        auto session = std::make_shared<TWebSession>();
        session->user = user;
        session->user.Password = password;
        session->user.RemoteAddress = op.Basic().RemoteAddress;
        session->owner = op.Basic().Name;
        session->gameMode = webRemoteGameMode_();
        int32_t id = post_.AddSession(session);
        post_.Log(user.Name, op.Basic().RemoteAddress, "Login succeeded.");
        op.Call().Return(SoapValue::Int(id));
        op.Call().Out("ALevel", SoapValue::Int(user.Level));
      });

  add("LogOff", {kSession}, nullptr, [this](Op& op) {
    TWebSession& s = op.Session();
    op.Log("Logoff: " + s.user.Name);
    post_.RemoveSession(op.Int("ASessionID"));
  });

  add("SendMessage", {kSession, In("ATeam", "xsd:int"), In("AMessage", "xsd:string")}, nullptr,
      [this](Op& op) {
        op.Session(LevelView);
        std::string text = op.Text("AMessage");
        CheckTextLength("Message", text, kMaxMessageText);
        op.Log("SendText: " + text);
        HWND window = op.Target();
        Busy busy(post_);
        control_.ChatToTeam(text, op.Int("ATeam"), window, {});
      });

  add("SendKeystrokes", {kSession, In("AMessage", "xsd:string")}, nullptr, [this](Op& op) {
    op.Session(LevelKeystrokes);
    std::string text = op.Text("AMessage");
    CheckTextLength("Keystrokes", text, kMaxKeystrokesText);
    op.Log("Keystrokes: [" + text + "]");
    Busy busy(post_);
    control_.Desk().SendKeys(text);
  });

  add("CycleMap", {kSession}, nullptr, [console](Op& op) { console(op, LevelCycleMap, "Cycle map", "resetgames"); });

  add("GetPlayerList", {kSession, In("AGameMode", "xsd:int"), In("AGameID", "xsd:int"), Out("APlayers", "TOPXNamedValueList")},
      nullptr, [this](Op& op) {
        op.Session(LevelView);
        int32_t mode = op.Int("AGameMode");
        HWND window = static_cast<HWND>(op.Int("AGameID"));
        if (!window && IsValidGameMode(mode)) {
          auto windows = control_.FindGameWindows(mode);
          window = windows.empty() ? 0 : windows.front();
        }
        if (!window || !control_.IsGameWindow(window)) throw Failure(msgNoGameServer);
        SoapValue list = NamedValueList();
        auto slots = control_.PlayerSlots(window, control_.GameModeOfWindow(window));
        for (int i = 0; i < static_cast<int>(slots.size()); ++i)
          if (!slots[static_cast<size_t>(i)].empty()) list.Append(NamedValue(slots[static_cast<size_t>(i)], "", i));
        op.Call().Out("APlayers", list);
      });

  for (bool ban : {false, true}) {
    add(ban ? "BanPlayer" : "PuntPlayer", {kSession, In("APlayerID", "xsd:int"), In("AReason", "xsd:string")}, nullptr,
        [console, ban](Op& op) {
          int32_t player = op.Int("APlayerID");
          std::string reason = op.Text("AReason");
          CheckTextLength("Reason", reason, kMaxReasonText);
          console(op, LevelPuntBan, std::string(ban ? "Ban " : "Punt ") + TwoDigits(player) + ": " + reason,
                  std::string(ban ? "ban " : "punt ") + std::to_string(player));
        });
  }

  add("GetGameOptions", {kSession, In("AGameMode", "xsd:int"), Out("AOptions", "TOPXNamedValueList")}, nullptr,
      [this](Op& op) {
        op.Session(LevelServe);
        int32_t mode = op.Int("AGameMode");
        op.Log("Get Game Options: " + std::to_string(mode));
        GameStarter starter(control_);
        SoapValue list = NamedValueList();
        for (const auto& [name, value] : starter.GameOptions(mode))
          if (platform::LowerCase(name).rfind("xdb", 0) != 0) list.Append(NamedValue(name, value, 0));
        op.Call().Out("AOptions", list);
      });

  add("StartServing",
      {kSession, In("AGameMode", "xsd:int"), In("AConfigMode", "xsd:int"), In("AOptions", "TOPXNamedValueList")}, nullptr,
      [this](Op& op) {
        TWebSession& s = op.Session(LevelServe);
        int32_t mode = op.Int("AGameMode");
        op.Log("Start Serving: " + std::to_string(mode));
        std::vector<GameOption> options;
        for (const auto& item : op.Param("AOptions").Items())
          options.emplace_back(item.Field("Name").AsString(), item.Field("Value").AsString());
        Busy busy(post_);
        GameStarter starter(control_);
        starter.StartServingForWeb(mode, options, ownWindow_, op.Logger());
        s.gameMode = mode;
        s.targetWindow = 0;
      });

  add("StopServing", {kSession}, nullptr, [console](Op& op) { console(op, LevelServe, "Stop Serving", "quit"); });
  add("NetDelayZero", {kSession}, nullptr, [typed](Op& op) { typed(op, "Net Delay 0", "netdelay 0"); });
  add("PuntCRC", {kSession}, nullptr, [typed](Op& op) { typed(op, "PuntCRC", "puntcrc"); });
  add("PuntLog", {kSession}, nullptr, [typed](Op& op) { typed(op, "PuntLog", "puntlog"); });
  add("SaveScores", {kSession}, nullptr, [typed](Op& op) { typed(op, "SaveScores", "savescores"); });

  add("GetUserList", {kSession, Out("AUsers", "TOPXNamedValueList")}, nullptr, [this](Op& op) {
    op.Session(LevelView);
    op.Log("GetUserList");
    SoapValue list = NamedValueList();
    for (const auto& u : post_.Users()) list.Append(NamedValue(u.Name, "", u.Level));
    op.Call().Out("AUsers", list);
  });

  auto userOf = [](Op& op, bool password) {
    const SoapValue& u = op.Param("AUser");
    std::string name = u.Field("Name").AsString();
    CheckTextLength("User name", name, kMaxNameText);
    if (password) CheckTextLength("Password", u.Field("Value").AsString(), kMaxNameText);
    return name;
  };
  add("AddUser", {kSession, In("AUser", "TOPXNamedValue")}, nullptr, [this, userOf](Op& op) {
    op.Session(LevelUserAdmin);
    std::string name = userOf(op, true);
    const SoapValue& u = op.Param("AUser");
    AddUserEntry(post_, name, u.Field("Value").AsString(), u.Field("Tag").AsInt32(), op.Logger());
  });
  add("DeleteUser", {kSession, In("AUser", "xsd:string")}, nullptr, [this](Op& op) {
    op.Session(LevelUserAdmin);
    std::string name = op.Text("AUser");
    CheckTextLength("User name", name, kMaxNameText);
    DeleteUserEntry(post_, name, op.Logger());
  });
  add("ChangeUserLevel", {kSession, In("AUser", "TOPXNamedValue")}, nullptr, [this, userOf](Op& op) {
    TWebSession& s = op.Session(LevelUserAdmin);
    std::string name = userOf(op, false);
    if (!ChangeUserLevelEntry(post_, s.user, name, op.Param("AUser").Field("Tag").AsInt32(), op.Logger()))
      throw Failure(msgUserDoesNotExist);
  });
  add("ChangeUserPassword", {kSession, In("AUser", "TOPXNamedValue")}, nullptr, [this, userOf](Op& op) {
    TWebSession& s = op.Session(LevelView);
    std::string name = userOf(op, true);
    if (!IsOwnUser(s.user, name)) op.Session(LevelUserAdmin);
    if (!ChangeUserPasswordEntry(post_, s.user, name, op.Param("AUser").Field("Value").AsString(), op.Logger()))
      throw Failure(msgUserDoesNotExist);
  });

  add("GetMapList", {kSession, In("AGameMode", "xsd:int"), In("AMapType", "xsd:int"), Out("AMapList", "TOPXMapList")},
      nullptr, [](Op& op) {
        op.Session(LevelServe);
        int32_t mode = op.Int("AGameMode"), type = op.Int("AMapType");
        op.Log("GetMapList: " + std::to_string(mode) + ", " + std::to_string(type));
        SoapValue list = SoapValue::Array("TOPXMap", "TOPXMapList");
        for (const auto& m : ReadMapList(GameMissionArchive(mode), mode, type, op.Logger())) {
          SoapValue v = SoapValue::Struct("TOPXMap");
          v.Add("Filename", SoapValue::String(GetField(m.FileName)))
              .Add("Mission", SoapValue::String(GetField(m.Mission)))
              .Add("Creator", SoapValue::String(GetField(m.Creator)))
              .Add("Offset", SoapValue::Int(m.Offset))
              .Add("Attributes", SoapValue::Int(m.Attributes))
              .Add("SavedAttributes", SoapValue::Int(m.SavedAttributes))
              .Add("Enabled", SoapValue::Boolean(m.Enabled != 0));
          list.Append(v);
        }
        op.Call().Out("AMapList", list);
      });

  add("UpdateMaps", {kSession, In("AGameMode", "xsd:int"), In("AMapList", "TOPXMapList")}, nullptr, [this](Op& op) {
    op.Session(LevelServe);
    int32_t mode = op.Int("AGameMode");
    op.Log("UpdateMaps: " + std::to_string(mode));
    std::vector<TMapUpdateRecord> records;
    auto items = op.Param("AMapList").Items();
    if (items.size() > static_cast<size_t>(kMaxAnnouncedRecords)) throw ESoapFault("Client", "Too many maps.");
    for (const auto& m : items) {
      TMapUpdateRecord r;
      std::memset(&r, 0, sizeof r);
      std::string file = m.Field("Filename").AsString();
      CheckTextLength("Filename", file, sizeof r.FileName - 1);
      SetField(r.FileName, file);
      r.Offset = m.Field("Offset").AsInt32();
      r.Attributes = m.Field("Attributes").AsInt32();
      r.SavedAttributes = m.Field("SavedAttributes").AsInt32();
      r.Enabled = m.Field("Enabled").AsBool() ? 1 : 0;
      records.push_back(r);
    }
    BusyGuard busy(post_.Busy());
    int errors = UpdateMapRecords(GameMissionArchive(mode), mode, records, op.Logger());
    if (errors > 0) throw Failure("Errors occured in update: " + std::to_string(errors));
  });

  add("GetGameInstances", {kSession, In("AGameMode", "xsd:int"), Out("AGames", "TOPXNamedValueList")}, nullptr,
      [this](Op& op) {
        TWebSession& s = op.Session();
        int32_t mode = op.Int("AGameMode");
        SoapValue list = NamedValueList();
        if (IsValidGameMode(mode)) {
          s.gameMode = mode;
          for (HWND w : control_.FindGameWindows(mode)) list.Append(NamedValue(control_.ServerName(w), "", w));
        }
        op.Call().Out("AGames", list);
      });

  add("SetGameInstance", {kSession, In("AGameID", "xsd:int")}, nullptr, [this](Op& op) {
    TWebSession& s = op.Session();
    HWND window = static_cast<HWND>(op.Int("AGameID"));
    // Only a game server window can become the target.
    if (!control_.IsGameWindow(window)) return;
    s.targetWindow = window;
    s.gameMode = control_.GameModeOfWindow(window);
  });

  add("GetStandardMessages", {kSession, Out("AMessages", "TStringDynArray")}, nullptr, [this](Op& op) {
    op.Session();
    SoapValue list = SoapValue::Array("xsd:string", "TStringDynArray");
    for (const auto& m : post_.StandardMessages()) list.Append(SoapValue::String(m));
    op.Call().Out("AMessages", list);
  });

  add("InvokeStandardMessage", {kSession, In("AMessage", "xsd:string")}, nullptr, [this](Op& op) {
    op.Session(LevelCycleMap);
    std::string path = post_.MessageFilePath(platform::Trim(op.Text("AMessage")));
    if (!platform::FileExists(path)) throw Failure("Unable to locate message file: \"" + path + "\"");
    HWND window = op.Target();
    Busy busy(post_);
    control_.ChatToAll(platform::ReadFileBytes(path), window);
  });
}

}  // namespace rp
