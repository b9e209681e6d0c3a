/*
 * Implements the client of the community user service over SOAP and the conversions between its
 * structures and SOAP values. Each IUserService operation builds a named parameter list, sends it
 * through the private Call to the one SoapClient made for the host's endpoint, and reads output
 * parameters from the reply; all but Logon2 return the reply's "return" value, 0 when it is
 * absent. ToSoap and the ...FromSoap functions use the same field names in both directions, so a
 * renamed field must change on both sides. Small helpers turn build numbers, message types,
 * statuses and addresses into values and text.
 */
#include "favorites/unitUserServiceIntf.h"

#include <cstring>

namespace rp {

using soap::SoapParams;
using soap::SoapValue;

namespace {

SoapValue I(int32_t v) { return SoapValue::Int(v); }
SoapValue S(const std::string& v) { return SoapValue::String(v); }
SoapValue B(bool v) { return SoapValue::Boolean(v); }
// A reply without "return" counts as 0, the same as an explicit zero.
int32_t Result(const soap::SoapMessage& m) { return m.Has("return") ? m.Param("return").AsInt32() : 0; }

}  // namespace

int32_t ProgramBuildOf(const std::string& fileVersion) {
  if (fileVersion.empty()) return 0;
  std::string last = fileVersion.size() > 4 ? fileVersion.substr(fileVersion.size() - 4) : fileVersion;
  int32_t n = 0;
  for (char c : last)
    if (c < '0' || c > '9') return -1;
  for (char c : last) n = n * 10 + (c - '0');
  return n;
}

std::string UserServiceEndpoint(const std::string& host) { return "http://" + host + kUserServicePath; }

// Only 0 to 5, the TMessageType values in order, index the table; anything else is "Unknown".
std::string MessageTypeName(int32_t type) {
  static const char* names[] = {"Link", "Request", "Accepted", "Rejected", "Message", "Tool"};
  return type >= 0 && type <= 5 ? names[type] : "Unknown";
}

// Only -1, 0 and 1 have names; any other status prints as its number, so 7 gives "7".
std::string UserStatusName(int32_t status) {
  switch (status) {
    case -1: return "Pending";
    case 0: return "Offline";
    case 1: return "Online";
    default: return std::to_string(status);
  }
}

std::string UserAddressText(int32_t ip) {
  unsigned char b[4];
  std::memcpy(b, &ip, 4);
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

// These struct and field names are what goes on the wire; MessageFromSoap reads the same names
// back, and MessageDate travels as a double.
SoapValue ToSoap(const TMessage& m) {
  SoapValue v = SoapValue::Struct("TMessage");
  v.Add("UserID", I(m.UserID)).Add("BuddyID", I(m.BuddyID)).Add("BuddyName", S(m.BuddyName));
  v.Add("MessageType", I(m.MessageType)).Add("MessageText", S(m.MessageText)).Add("MessageDate", SoapValue::Double(m.MessageDate));
  return v;
}

SoapValue ToSoap(const TUserDetails& d) {
  SoapValue v = SoapValue::Struct("TUserDetails");
  v.Add("UserID", I(d.UserID)).Add("DisplayName", S(d.DisplayName)).Add("Status", I(d.Status));
  v.Add("IP", I(d.IP)).Add("Port", I(d.Port));
  return v;
}

SoapValue ToSoap(const TUserProfile& p) {
  SoapValue v = SoapValue::Struct("TUserProfile");
  v.Add("UserID", I(p.UserID)).Add("Password", S(p.Password)).Add("Challenge", S(p.Challenge));
  v.Add("DisplayName", S(p.DisplayName)).Add("EMail", S(p.EMail)).Add("HomePage", S(p.HomePage));
  v.Add("HomeForum", S(p.HomeForum)).Add("ICQ", S(p.ICQ)).Add("Zarn2Active", B(p.Zarn2Active));
  v.Add("Zarn3Active", B(p.Zarn3Active)).Add("Status", I(p.Status));
  return v;
}

// An xsd:int array typed TIntegerDynArray; an empty list gives an empty array.
SoapValue ToSoap(const TIntegerDynArray& ids) {
  SoapValue a = SoapValue::Array("xsd:int", "TIntegerDynArray");
  for (int32_t id : ids) a.Append(I(id));
  return a;
}

// Every field is read without a Has check, unlike the optional reply parameters of Logon and
// Logon2.
TMessage MessageFromSoap(const SoapValue& v) {
  TMessage m;
  m.UserID = v.Field("UserID").AsInt32();
  m.BuddyID = v.Field("BuddyID").AsInt32();
  m.BuddyName = v.Field("BuddyName").AsString();
  m.MessageType = v.Field("MessageType").AsInt32();
  m.MessageText = v.Field("MessageText").AsString();
  m.MessageDate = v.Field("MessageDate").AsDouble();
  return m;
}

TUserDetails UserDetailsFromSoap(const SoapValue& v) {
  TUserDetails d;
  d.UserID = v.Field("UserID").AsInt32();
  d.DisplayName = v.Field("DisplayName").AsString();
  d.Status = v.Field("Status").AsInt32();
  // The only numeric field here read with AsInt instead of AsInt32, then cast to int32_t.
  d.IP = static_cast<int32_t>(v.Field("IP").AsInt());
  d.Port = v.Field("Port").AsInt32();
  return d;
}

TUserProfile UserProfileFromSoap(const SoapValue& v) {
  TUserProfile p;
  p.UserID = v.Field("UserID").AsInt32();
  p.Password = v.Field("Password").AsString();
  p.Challenge = v.Field("Challenge").AsString();
  p.DisplayName = v.Field("DisplayName").AsString();
  p.EMail = v.Field("EMail").AsString();
  p.HomePage = v.Field("HomePage").AsString();
  p.HomeForum = v.Field("HomeForum").AsString();
  p.ICQ = v.Field("ICQ").AsString();
  p.Zarn2Active = v.Field("Zarn2Active").AsBool();
  p.Zarn3Active = v.Field("Zarn3Active").AsBool();
  p.Status = v.Field("Status").AsInt32();
  return p;
}

// Each array item becomes one int32_t, in order.
TIntegerDynArray IntegersFromSoap(const SoapValue& v) {
  TIntegerDynArray out;
  for (const auto& item : v.Items()) out.push_back(item.AsInt32());
  return out;
}

// Endpoint and namespace are fixed for the client's lifetime; another host needs another
// IUserService.
IUserService::IUserService(const std::string& host, soap::SoapClientOptions options)
    : client_(UserServiceEndpoint(host), kUserServiceNamespace, options) {}

// Every operation passes through here with parameter names exactly as the service expects; the
// whole reply comes back for the caller to pick parameters from.
soap::SoapMessage IUserService::Call(const std::string& op, const SoapParams& params) { return client_.Call(op, params); }

int32_t IUserService::GetVersion(int32_t& major, int32_t& minor) {
  auto m = Call("GetVersion", {});
  major = m.Param("Major").AsInt32();
  minor = m.Param("Minor").AsInt32();
  return Result(m);
}

int32_t IUserService::TranslateError(int32_t code, std::string& text) {
  auto m = Call("TranslateError", {{"ErrorCode", I(code)}});
  text = m.Param("ErrorText").AsString();
  return Result(m);
}

int32_t IUserService::CheckDisplayNameUsed(const std::string& name, int32_t& userId) {
  auto m = Call("CheckDisplayNameUsed", {{"DisplayName", S(name)}});
  userId = m.Param("UserID").AsInt32();
  return Result(m);
}

// HashCode is optional in the reply and becomes 0 when absent, while SessionID is always read.
int32_t IUserService::Logon(int32_t userId, const std::string& passcode, int32_t gameMode, int32_t& sessionId,
                            int32_t& hashCode) {
  auto m = Call("Logon", {{"UserID", I(userId)}, {"Passcode", S(passcode)}, {"GameMode", I(gameMode)}});
  sessionId = m.Param("SessionID").AsInt32();
  hashCode = m.Has("HashCode") ? m.Param("HashCode").AsInt32() : 0;
  return Result(m);
}

int32_t IUserService::Logoff(int32_t userId, int32_t sessionId) {
  return Result(Call("Logoff", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}}));
}

int32_t IUserService::KeepAlive(int32_t userId, int32_t sessionId) {
  return Result(Call("KeepAlive", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}}));
}

int32_t IUserService::SetOnlineStatus(int32_t userId, int32_t sessionId, int32_t status) {
  return Result(Call("SetOnlineStatus", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}, {"Status", I(status)}}));
}

// The output is cleared only after the call returns, so a thrown fault leaves the caller's vector
// as it was; a reply without "Messages" yields an empty list.
int32_t IUserService::GetMessages(int32_t userId, int32_t sessionId, TMessageArray& messages) {
  auto m = Call("GetMessages", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}});
  messages.clear();
  if (m.Has("Messages"))
    for (const auto& item : m.Param("Messages").Items()) messages.push_back(MessageFromSoap(item));
  return Result(m);
}

namespace {
// SendMessage, SendMessage2 and SendMessage3 send these identical parameters and differ only in
// the operation name; the buddy IDs go as one TIntegerDynArray.
SoapParams SendParams(int32_t userId, int32_t sessionId, const std::string& text, const TIntegerDynArray& buddies) {
  return {{"UserID", I(userId)}, {"SessionID", I(sessionId)}, {"MessageText", S(text)}, {"Buddies", ToSoap(buddies)}};
}
}  // namespace

int32_t IUserService::SendMessage(int32_t userId, int32_t sessionId, const std::string& text,
                                  const TIntegerDynArray& buddies) {
  return Result(Call("SendMessage", SendParams(userId, sessionId, text, buddies)));
}

// The reply's Profile is read without a Has check and replaces every field of `profile`.
int32_t IUserService::GetProfile(int32_t userId, int32_t sessionId, TUserProfile& profile) {
  auto m = Call("GetProfile", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}});
  profile = UserProfileFromSoap(m.Param("Profile"));
  return Result(m);
}

int32_t IUserService::UpdateProfile(int32_t userId, int32_t sessionId, const TUserProfile& profile) {
  return Result(Call("UpdateProfile", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}, {"Profile", ToSoap(profile)}}));
}

int32_t IUserService::AddBuddy(int32_t userId, int32_t sessionId, int32_t buddyId, const std::string& reason) {
  return Result(Call("AddBuddy", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}, {"BuddyID", I(buddyId)}, {"Reason", S(reason)}}));
}

int32_t IUserService::ConfirmBuddy(int32_t userId, int32_t sessionId, int32_t buddyId, bool allow, int32_t buddyType) {
  return Result(Call("ConfirmBuddy", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}, {"BuddyID", I(buddyId)},
                                      {"AllowRequest", B(allow)}, {"BuddyType", I(buddyType)}}));
}

int32_t IUserService::RemoveBuddy(int32_t userId, int32_t sessionId, int32_t buddyId) {
  return Result(Call("RemoveBuddy", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}, {"BuddyID", I(buddyId)}}));
}

int32_t IUserService::SetBuddyType(int32_t userId, int32_t sessionId, int32_t buddyId, int32_t buddyType) {
  return Result(Call("SetBuddyType", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}, {"BuddyID", I(buddyId)},
                                      {"BuddyType", I(buddyType)}}));
}

// Like GetMessages, the list is cleared after the call and left empty when the reply has no
// "Buddies"; FindBuddies does the same with a search text.
int32_t IUserService::GetBuddies(int32_t userId, int32_t sessionId, TUserDetailsArray& buddies) {
  auto m = Call("GetBuddies", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}});
  buddies.clear();
  if (m.Has("Buddies"))
    for (const auto& item : m.Param("Buddies").Items()) buddies.push_back(UserDetailsFromSoap(item));
  return Result(m);
}

int32_t IUserService::FindBuddies(int32_t userId, int32_t sessionId, const std::string& searchText,
                                  TUserDetailsArray& buddies) {
  auto m = Call("FindBuddies", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}, {"SearchText", S(searchText)}});
  buddies.clear();
  if (m.Has("Buddies"))
    for (const auto& item : m.Param("Buddies").Items()) buddies.push_back(UserDetailsFromSoap(item));
  return Result(m);
}

int32_t IUserService::SendMessage2(int32_t userId, int32_t sessionId, const std::string& text,
                                   const TIntegerDynArray& buddies) {
  return Result(Call("SendMessage2", SendParams(userId, sessionId, text, buddies)));
}

int32_t IUserService::SendMessage3(int32_t userId, int32_t sessionId, const std::string& text,
                                   const TIntegerDynArray& buddies) {
  return Result(Call("SendMessage3", SendParams(userId, sessionId, text, buddies)));
}

int32_t IUserService::GetMyIPAddress(int32_t userId, int32_t sessionId, std::string& address) {
  auto m = Call("GetMyIPAddress", {{"UserID", I(userId)}, {"SessionID", I(sessionId)}});
  address = m.Param("IPAddress").AsString();
  return Result(m);
}

// Unlike Logon, the status comes back in `result` of the struct, not as the return value;
// SessionID is required, and the other outputs fall back to 0 or empty strings when the reply
// leaves them out. ProgramBuildOf gives the number for programBuild.
TLogon2Result IUserService::Logon2(int32_t userId, const std::string& passcode, int32_t gameMode, int32_t programBuild) {
  auto m = Call("Logon2", {{"UserID", I(userId)}, {"Passcode", S(passcode)}, {"GameMode", I(gameMode)},
                           {"ProgramBuild", I(programBuild)}});
  TLogon2Result r;
  r.result = Result(m);
  r.SessionID = m.Param("SessionID").AsInt32();
  r.HashCode = m.Has("HashCode") ? m.Param("HashCode").AsInt32() : 0;
  r.MessagesWaiting = m.Has("MessagesWaiting") ? m.Param("MessagesWaiting").AsInt32() : 0;
  r.DisplayName = m.Has("DisplayName") ? m.Param("DisplayName").AsString() : "";
  r.HomePage = m.Has("HomePage") ? m.Param("HomePage").AsString() : "";
  r.HomeForum = m.Has("HomeForum") ? m.Param("HomeForum").AsString() : "";
  return r;
}

}  // namespace rp
