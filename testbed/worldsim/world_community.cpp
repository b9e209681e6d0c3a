/*
 * Runs an in-memory SOAP user service holding users, sessions, directed buddy pairs and a queue of
 * waiting messages. Build registers the types and operations once, from the constructor after the
 * seed data. Answer runs every request under one mutex, so handlers can change the shared maps
 * without locks of their own. Each handler except GetVersion, TranslateError,
 * CheckDisplayNameUsed, Logon, Logon2 and new-user UpdateProfile first checks the session through
 * UserOf, which throws a SOAP fault on a mismatch.
 */
#include "testbed/worldsim/world_community.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>

#include "platform/text.h"

namespace rp::testbed {

using soap::ESoapFault;
using soap::SoapCall;
using soap::SoapParamDef;
using soap::SoapValue;

namespace {

constexpr const char* kBadLogon = "Username/passcode are not correct.";
constexpr const char* kBadSession = "Invalid session, please log on again.";

// Unix seconds divided by 86400 give days since 1970, and adding 25569 moves them to the OLE date
// epoch. Time 0 gives 25569.0 and 86400 gives 25570.0.
double OleNow() { return static_cast<double>(std::time(nullptr)) / 86400.0 + 25569.0; }

int32_t Int(SoapCall& c, const char* name) { return c.request.Param(name).AsInt32(); }
std::string Str(SoapCall& c, const char* name) { return c.request.Param(name).AsString(); }

// The third member marks the parameter as output.
SoapParamDef In(const char* name, const char* type) { return {name, type, false}; }
SoapParamDef Out(const char* name, const char* type) { return {name, type, true}; }

int32_t IpOf(const std::string& peer) {
  in_addr a{};
  if (::inet_pton(AF_INET, peer.c_str(), &a) != 1) return 0;
  int32_t v;
  std::memcpy(&v, &a.s_addr, 4);  // memory order gives "a.b.c.d"
  return v;
}

// Seeded once per process, yielding ids from 1 to 2000000000.
int32_t NewSessionId() {
  static std::mt19937 gen{std::random_device{}()};
  return static_cast<int32_t>(gen() % 2000000000u) + 1;
}

}  // namespace

// Seeds three users. Alpha and Bravo are buddies both ways, and Charlie has a pending request to
// Alpha with a matching waiting message.
Community::Community() {
  auto add = [this](int32_t id, const char* name, const char* pass) {
    CommunityUser u;
    u.profile.UserID = id;
    u.profile.DisplayName = name;
    u.profile.Password = pass;
    u.profile.Challenge = "What is my password";
    u.profile.EMail = platform::LowerCase(name) + "@world.example";
    u.profile.HomePage = "http://world.example/" + platform::LowerCase(name);
    users_[id] = u;
  };
  add(1001, "Alpha", "alpha-pass");
  add(1002, "Bravo", "bravo-pass");
  add(1003, "Charlie", "charlie-pass");
  // Keys are (owner, buddy). true means accepted, and false is a request not yet confirmed.
  buddies_[{1001, 1002}] = true;
  buddies_[{1002, 1001}] = true;
  buddies_[{1003, 1001}] = false;
  // Fields in order: recipient, sender id, sender name, type, text, OLE date.
  waiting_.push_back({1001, 1003, "Charlie", mtRequest, "Charlie would like to add you as a buddy.", OleNow()});
  Build();
}

// The session must exist and belong to this user, otherwise a Server fault asks for a new logon.
CommunityUser& Community::UserOf(int32_t userId, int32_t sessionId) {
  auto s = sessions_.find(sessionId);
  if (s == sessions_.end() || s->second != userId) throw ESoapFault("Server", kBadSession);
  return users_.at(userId);
}

// Queues one message per recipient. An unknown id throws at that point, and messages already
// queued for earlier ids stay.
void Community::Deliver(int32_t from, const std::vector<int32_t>& to, int32_t type, const std::string& text) {
  const std::string& name = users_.at(from).profile.DisplayName;
  for (int32_t id : to) {
    if (!users_.count(id)) throw ESoapFault("Server", "Unknown user " + std::to_string(id) + ".");
    waiting_.push_back({id, from, name, type, text, OleNow()});
  }
}

// The peer address reaches handlers through the call's context pointer, used by logon and
// GetMyIPAddress.
std::pair<int, std::string> Community::Answer(const std::string& body, const std::string& peer) {
  CallContext context{peer};
  std::lock_guard<std::mutex> lock(mutex_);
  return service_->Dispatch(body, {}, &context);
}

// Locks like Answer, since it reads the same users map that handlers change.
std::string Community::UsersPage() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string page = "<html><head><title>Rallypoint World users</title></head><body><h1>Users</h1><table>"
                     "<tr><th>User ID</th><th>Display Name</th><th>Status</th></tr>";
  for (const auto& [id, u] : users_)
    page += "<tr><td>" + std::to_string(id) + "</td><td>" + platform::XmlEscape(u.profile.DisplayName) + "</td><td>" +
            UserStatusName(u.online ? 1 : 0) + "</td></tr>";
  return page + "</table></body></html>";
}

void Community::Build() {
  service_ = std::make_unique<soap::SoapService>("IUserService", kUserServiceNamespace);
  auto& s = *service_;
  s.AddType({"TMessage", {{"UserID", "xsd:int"}, {"BuddyID", "xsd:int"}, {"BuddyName", "xsd:string"},
                          {"MessageType", "xsd:int"}, {"MessageText", "xsd:string"}, {"MessageDate", "xsd:double"}}, {}});
  s.AddType({"TUserDetails", {{"UserID", "xsd:int"}, {"DisplayName", "xsd:string"}, {"Status", "xsd:int"},
                              {"IP", "xsd:int"}, {"Port", "xsd:int"}}, {}});
  s.AddType({"TUserProfile", {{"UserID", "xsd:int"}, {"Password", "xsd:string"}, {"Challenge", "xsd:string"},
                              {"DisplayName", "xsd:string"}, {"EMail", "xsd:string"}, {"HomePage", "xsd:string"},
                              {"HomeForum", "xsd:string"}, {"ICQ", "xsd:string"}, {"Zarn2Active", "xsd:boolean"},
                              {"Zarn3Active", "xsd:boolean"}, {"Status", "xsd:int"}}, {}});
  // Array types name only their element type.
  s.AddType({"TMessageArray", {}, "TMessage"});
  s.AddType({"TUserDetailsArray", {}, "TUserDetails"});
  s.AddType({"TIntegerDynArray", {}, "xsd:int"});
  const SoapParamDef user = In("UserID", "xsd:int"), session = In("SessionID", "xsd:int");
  // Every operation returns an xsd:int result besides its out parameters.
  auto op = [&s](const char* name, std::vector<SoapParamDef> params, std::function<void(SoapCall&)> h) {
    s.AddOperation({name, std::move(params), "xsd:int", std::move(h)});
  };
  // A wrong id or passcode gives the logon fault. Each success creates a new session without
  // ending earlier ones, and the HashCode is the session id XORed with a fixed mask. The user is
  // returned so Logon2 can add outputs.
  auto logon = [this](SoapCall& c) -> CommunityUser& {
    auto it = users_.find(Int(c, "UserID"));
    if (it == users_.end() || it->second.profile.Password != Str(c, "Passcode")) throw ESoapFault("Server", kBadLogon);
    int32_t sid = NewSessionId();
    sessions_[sid] = it->first;
    it->second.online = true;
    it->second.ip = IpOf(static_cast<CallContext*>(c.context)->peer);
    c.Return(SoapValue::Int(0));
    c.Out("SessionID", SoapValue::Int(sid));
    c.Out("HashCode", SoapValue::Int(static_cast<int32_t>(sid ^ 0x5A5A5A5A)));
    return it->second;
  };

  op("GetVersion", {Out("Major", "xsd:int"), Out("Minor", "xsd:int")}, [](SoapCall& c) {
    c.Return(SoapValue::Int(0));
    c.Out("Major", SoapValue::Int(2));
    c.Out("Minor", SoapValue::Int(1));
  });
  op("TranslateError", {In("ErrorCode", "xsd:int"), Out("ErrorText", "xsd:string")}, [](SoapCall& c) {
    c.Return(SoapValue::Int(0));
    c.Out("ErrorText", SoapValue::String("Error " + std::to_string(Int(c, "ErrorCode")) + "."));
  });
  // Compares the trimmed name with every user through SameText. The result is 1 with the matching
  // id, or 0 and id 0 when none matches.
  op("CheckDisplayNameUsed", {In("DisplayName", "xsd:string"), Out("UserID", "xsd:int")}, [this](SoapCall& c) {
    int32_t found = 0;
    for (const auto& [id, u] : users_)
      if (platform::SameText(u.profile.DisplayName, platform::Trim(Str(c, "DisplayName")))) found = id;
    c.Return(SoapValue::Int(found > 0 ? 1 : 0));
    c.Out("UserID", SoapValue::Int(found));
  });
  op("Logon", {user, In("Passcode", "xsd:string"), In("GameMode", "xsd:int"), Out("SessionID", "xsd:int"),
               Out("HashCode", "xsd:int")},
     [logon](SoapCall& c) { logon(c); });
  // Marks the user offline and ends this session only.
  op("Logoff", {user, session}, [this](SoapCall& c) {
    UserOf(Int(c, "UserID"), Int(c, "SessionID")).online = false;
    sessions_.erase(Int(c, "SessionID"));
    c.Return(SoapValue::Int(0));
  });
  op("KeepAlive", {user, session}, [this](SoapCall& c) {
    UserOf(Int(c, "UserID"), Int(c, "SessionID")).online = true;
    c.Return(SoapValue::Int(0));
  });
  // Any positive status counts as online.
  op("SetOnlineStatus", {user, session, In("Status", "xsd:int")}, [this](SoapCall& c) {
    UserOf(Int(c, "UserID"), Int(c, "SessionID")).online = Int(c, "Status") > 0;
    c.Return(SoapValue::Int(0));
  });
  // Drains this user's waiting messages, returns their count, and leaves others' messages queued.
  op("GetMessages", {user, session, Out("Messages", "TMessageArray")}, [this](SoapCall& c) {
    int32_t me = Int(c, "UserID");
    UserOf(me, Int(c, "SessionID"));
    SoapValue list = SoapValue::Array("TMessage", "TMessageArray");
    int count = 0;
    // Each message is handed over once.
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (it->UserID == me) {
        list.Append(ToSoap(*it));
        ++count;
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    c.Return(SoapValue::Int(count));
    c.Out("Messages", list);
  });
  // The three send operations share parameters and differ only in the message type stored. Text
  // over 4000 bytes is a Client fault.
  auto send = [this](int32_t type) {
    return [this, type](SoapCall& c) {
      int32_t me = Int(c, "UserID");
      UserOf(me, Int(c, "SessionID"));
      std::string text = Str(c, "MessageText");
      if (text.size() > 4000) throw ESoapFault("Client", "The message is too long.");
      Deliver(me, IntegersFromSoap(c.request.Param("Buddies")), type, text);
      c.Return(SoapValue::Int(0));
    };
  };
  std::vector<SoapParamDef> sendParams{user, session, In("MessageText", "xsd:string"), In("Buddies", "TIntegerDynArray")};
  op("SendMessage", sendParams, send(mtLink));
  op("GetProfile", {user, session, Out("Profile", "TUserProfile")}, [this](SoapCall& c) {
    TUserProfile p = UserOf(Int(c, "UserID"), Int(c, "SessionID")).profile;
    c.Return(SoapValue::Int(0));
    c.Out("Profile", ToSoap(p));
  });
  // A UserID of 0 or below registers a new user without a session. Otherwise the session must
  // belong to the profile's owner. Names must be 1 to 32 characters after trimming, passwords 5 to
  // 32, and a name clash is checked against every other id. The result is the user's id.
  op("UpdateProfile", {user, session, In("Profile", "TUserProfile")}, [this](SoapCall& c) {
    TUserProfile p = UserProfileFromSoap(c.request.Param("Profile"));
    p.DisplayName = platform::Trim(p.DisplayName);
    if (p.DisplayName.empty() || p.DisplayName.size() > 32) throw ESoapFault("Server", "Display name is missing or too long.");
    if (p.Password.size() < 5 || p.Password.size() > 32) throw ESoapFault("Server", "Password length is not valid.");
    for (const auto& [id, u] : users_)
      if (id != p.UserID && platform::SameText(u.profile.DisplayName, p.DisplayName))
        throw ESoapFault("Server", "That display name has already been used.");
    if (p.UserID <= 0) {
      p.UserID = nextUser_++;
      users_[p.UserID].profile = p;
    } else {
      UserOf(Int(c, "UserID"), Int(c, "SessionID"));
      if (p.UserID != Int(c, "UserID")) throw ESoapFault("Server", "A profile can only be changed by its owner.");
      users_[p.UserID].profile = p;
    }
    c.Return(SoapValue::Int(p.UserID));
  });
  // Only the first request creates the pending pair and sends a request message; repeats change
  // nothing.
  op("AddBuddy", {user, session, In("BuddyID", "xsd:int"), In("Reason", "xsd:string")}, [this](SoapCall& c) {
    int32_t me = Int(c, "UserID"), buddy = Int(c, "BuddyID");
    UserOf(me, Int(c, "SessionID"));
    if (!users_.count(buddy) || buddy == me) throw ESoapFault("Server", "Unknown user " + std::to_string(buddy) + ".");
    if (!buddies_.count({me, buddy})) {
      buddies_[{me, buddy}] = false;
      Deliver(me, {buddy}, mtRequest, users_[me].profile.DisplayName + " would like to add you as a buddy.");
    }
    c.Return(SoapValue::Int(0));
  });
  // Needs a pair from the requester, pending or accepted. Allowing sets both directions accepted,
  // and declining removes the requester's pair. The requester is told either way.
  op("ConfirmBuddy", {user, session, In("BuddyID", "xsd:int"), In("AllowRequest", "xsd:boolean"), In("BuddyType", "xsd:int")},
     [this](SoapCall& c) {
       int32_t me = Int(c, "UserID"), requester = Int(c, "BuddyID");
       UserOf(me, Int(c, "SessionID"));
       if (!buddies_.count({requester, me})) throw ESoapFault("Server", "No buddy request from that user.");
       bool allow = c.request.Param("AllowRequest").AsBool();
       if (allow) {
         buddies_[{requester, me}] = true;
         buddies_[{me, requester}] = true;
       } else {
         buddies_.erase({requester, me});
       }
       Deliver(me, {requester}, allow ? mtAccepted : mtRejected,
               users_[me].profile.DisplayName + (allow ? " accepted your buddy request." : " declined your buddy request."));
       c.Return(SoapValue::Int(0));
     });
  // Removes only the caller's direction; the other user's entry stays.
  op("RemoveBuddy", {user, session, In("BuddyID", "xsd:int")}, [this](SoapCall& c) {
    int32_t me = Int(c, "UserID");
    UserOf(me, Int(c, "SessionID"));
    buddies_.erase({me, Int(c, "BuddyID")});
    c.Return(SoapValue::Int(0));
  });
  // Only checks the session; no buddy data changes.
  op("SetBuddyType", {user, session, In("BuddyID", "xsd:int"), In("BuddyType", "xsd:int")}, [this](SoapCall& c) {
    UserOf(Int(c, "UserID"), Int(c, "SessionID"));
    c.Return(SoapValue::Int(0));
  });
  // Lists pairs the caller owns. An unaccepted buddy shows status -1 and IP 0, and port is always
  // 0.
  op("GetBuddies", {user, session, Out("Buddies", "TUserDetailsArray")}, [this](SoapCall& c) {
    int32_t me = Int(c, "UserID");
    UserOf(me, Int(c, "SessionID"));
    SoapValue list = SoapValue::Array("TUserDetails", "TUserDetailsArray");
    for (const auto& [pair, accepted] : buddies_) {
      if (pair.first != me) continue;
      const CommunityUser& b = users_.at(pair.second);
      list.Append(ToSoap(TUserDetails{b.profile.UserID, b.profile.DisplayName, accepted ? (b.online ? 1 : 0) : -1,
                                      accepted ? b.ip : 0, 0}));
    }
    c.Return(SoapValue::Int(0));
    c.Out("Buddies", list);
  });
  // Numeric text matches a user id exactly. Name matching is a lowercase substring search that
  // needs at least three characters, so "12" finds only id 12 while "alp" finds Alpha.
  op("FindBuddies", {user, session, In("SearchText", "xsd:string"), Out("Buddies", "TUserDetailsArray")},
     [this](SoapCall& c) {
       UserOf(Int(c, "UserID"), Int(c, "SessionID"));
       std::string text = platform::LowerCase(platform::Trim(Str(c, "SearchText")));
       int32_t id = platform::StrToIntDef(text, 0);
       SoapValue list = SoapValue::Array("TUserDetails", "TUserDetailsArray");
       for (const auto& [uid, u] : users_)
         if (uid == id || (text.size() >= 3 && platform::LowerCase(u.profile.DisplayName).find(text) != std::string::npos))
           list.Append(ToSoap(TUserDetails{uid, u.profile.DisplayName, u.online ? 1 : 0, 0, 0}));
       c.Return(SoapValue::Int(0));
       c.Out("Buddies", list);
     });
  op("SendMessage2", sendParams, send(mtMessage));
  op("SendMessage3", sendParams, send(mtTool));
  // Returns the peer address text as the request arrived.
  op("GetMyIPAddress", {user, session, Out("IPAddress", "xsd:string")}, [this](SoapCall& c) {
    UserOf(Int(c, "UserID"), Int(c, "SessionID"));
    c.Return(SoapValue::Int(0));
    c.Out("IPAddress", SoapValue::String(static_cast<CallContext*>(c.context)->peer));
  });
  // Logs on like Logon, then counts the user's waiting messages without removing them.
  op("Logon2", {user, In("Passcode", "xsd:string"), In("GameMode", "xsd:int"), In("ProgramBuild", "xsd:int"),
                Out("SessionID", "xsd:int"), Out("HashCode", "xsd:int"), Out("MessagesWaiting", "xsd:int"),
                Out("DisplayName", "xsd:string"), Out("HomePage", "xsd:string"), Out("HomeForum", "xsd:string")},
     [this, logon](SoapCall& c) {
       CommunityUser& u = logon(c);
       int32_t waiting = static_cast<int32_t>(std::count_if(waiting_.begin(), waiting_.end(),
                                                            [&](const TMessage& m) { return m.UserID == u.profile.UserID; }));
       c.Out("MessagesWaiting", SoapValue::Int(waiting));
       c.Out("DisplayName", SoapValue::String(u.profile.DisplayName));
       c.Out("HomePage", SoapValue::String(u.profile.HomePage));
       c.Out("HomeForum", SoapValue::String(u.profile.HomeForum));
     });
}

}  // namespace rp::testbed
