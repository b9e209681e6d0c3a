#pragma once
// IUserService: the community service's SOAP interface (accounts, sessions, buddies, messages),
// its structures, and the client that calls it. Namespace "urn:unitUserServiceIntf-IUserService",
// SOAPAction namespace + "#" + operation; the endpoint "http://HOST/_zarnpad/zarn23user.dll/soap/".
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/soap.h"

namespace rp {

inline constexpr const char* kUserServiceNamespace = "urn:unitUserServiceIntf-IUserService";
inline constexpr const char* kSquadToolNamespace = "urn:unitSquadToolIntf-ISquadToolService";
inline constexpr const char* kUserServicePath = "/_zarnpad/zarn23user.dll/soap/";
// Logon2's ProgramBuild: the last four characters of the file version as a decimal number, -1
// when they are none, 0 without a version.
int32_t ProgramBuildOf(const std::string& fileVersion);
// "http://HOST/_zarnpad/zarn23user.dll/soap/".
std::string UserServiceEndpoint(const std::string& host);

enum TMessageType : int32_t { mtLink = 0, mtRequest = 1, mtAccepted = 2, mtRejected = 3, mtMessage = 4, mtTool = 5 };
// "Link", "Request", "Accepted", "Rejected", "Message", "Tool" or "Unknown".
std::string MessageTypeName(int32_t type);
// "Pending", "Offline", "Online" or the number.
std::string UserStatusName(int32_t status);

struct TMessage {
  int32_t UserID = 0;
  int32_t BuddyID = 0;
  std::string BuddyName;
  int32_t MessageType = 0;
  std::string MessageText;
  double MessageDate = 0;  // UTC, days since 30 December 1899
};

struct TUserDetails {
  int32_t UserID = 0;
  std::string DisplayName;
  int32_t Status = 0;
  int32_t IP = 0;  // the four bytes in memory order give "a.b.c.d"
  int32_t Port = 0;
};
// "a.b.c.d" of TUserDetails::IP.
std::string UserAddressText(int32_t ip);

struct TUserProfile {
  int32_t UserID = -1;
  std::string Password, Challenge, DisplayName, EMail, HomePage, HomeForum, ICQ;
  bool Zarn2Active = true, Zarn3Active = true;
  int32_t Status = 0;
};

using TMessageArray = std::vector<TMessage>;
using TUserDetailsArray = std::vector<TUserDetails>;
using TIntegerDynArray = std::vector<int32_t>;

// The structures as SOAP values and back (the service side in worldsim uses them too).
soap::SoapValue ToSoap(const TMessage& m);
soap::SoapValue ToSoap(const TUserDetails& d);
soap::SoapValue ToSoap(const TUserProfile& p);
soap::SoapValue ToSoap(const TIntegerDynArray& ids);
TMessage MessageFromSoap(const soap::SoapValue& v);
TUserDetails UserDetailsFromSoap(const soap::SoapValue& v);
TUserProfile UserProfileFromSoap(const soap::SoapValue& v);
TIntegerDynArray IntegersFromSoap(const soap::SoapValue& v);

struct TLogon2Result {
  int32_t result = 0, SessionID = 0, HashCode = 0, MessagesWaiting = 0;
  std::string DisplayName, HomePage, HomeForum;
};

// The 21 operations in the interface's order; a fault raises soap::ESoapFault with its text.
class IUserService {
 public:
  IUserService(const std::string& host, soap::SoapClientOptions options = {});

  int32_t GetVersion(int32_t& major, int32_t& minor);
  int32_t TranslateError(int32_t errorCode, std::string& errorText);
  int32_t CheckDisplayNameUsed(const std::string& displayName, int32_t& userId);
  int32_t Logon(int32_t userId, const std::string& passcode, int32_t gameMode, int32_t& sessionId, int32_t& hashCode);
  int32_t Logoff(int32_t userId, int32_t sessionId);
  int32_t KeepAlive(int32_t userId, int32_t sessionId);
  int32_t SetOnlineStatus(int32_t userId, int32_t sessionId, int32_t status);
  int32_t GetMessages(int32_t userId, int32_t sessionId, TMessageArray& messages);
  int32_t SendMessage(int32_t userId, int32_t sessionId, const std::string& text, const TIntegerDynArray& buddies);
  int32_t GetProfile(int32_t userId, int32_t sessionId, TUserProfile& profile);
  int32_t UpdateProfile(int32_t userId, int32_t sessionId, const TUserProfile& profile);
  int32_t AddBuddy(int32_t userId, int32_t sessionId, int32_t buddyId, const std::string& reason);
  int32_t ConfirmBuddy(int32_t userId, int32_t sessionId, int32_t buddyId, bool allowRequest, int32_t buddyType);
  int32_t RemoveBuddy(int32_t userId, int32_t sessionId, int32_t buddyId);
  int32_t SetBuddyType(int32_t userId, int32_t sessionId, int32_t buddyId, int32_t buddyType);
  int32_t GetBuddies(int32_t userId, int32_t sessionId, TUserDetailsArray& buddies);
  int32_t FindBuddies(int32_t userId, int32_t sessionId, const std::string& searchText, TUserDetailsArray& buddies);
  int32_t SendMessage2(int32_t userId, int32_t sessionId, const std::string& text, const TIntegerDynArray& buddies);
  int32_t SendMessage3(int32_t userId, int32_t sessionId, const std::string& text, const TIntegerDynArray& buddies);
  int32_t GetMyIPAddress(int32_t userId, int32_t sessionId, std::string& address);
  TLogon2Result Logon2(int32_t userId, const std::string& passcode, int32_t gameMode, int32_t programBuild);

 private:
  soap::SoapMessage Call(const std::string& op, const soap::SoapParams& params);
  soap::SoapClient client_;
};

}  // namespace rp
