#pragma once
// The community service of a local world: IUserService over an in-memory community (accounts,
// sessions, buddies, messages handed over once, online status), served as SOAP at
// "/_zarnpad/zarn23user.dll/soap/", with a built-in seed of users, buddies and waiting messages.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "favorites/unitUserServiceIntf.h"
#include "shared/soap.h"

namespace rp::testbed {

struct CommunityUser {
  TUserProfile profile;
  bool online = false;
  int32_t ip = 0;
};

class Community {
 public:
  // The seed: 1001 "Alpha" (passcode "alpha-pass"), 1002 "Bravo" ("bravo-pass"), 1003 "Charlie"
  // ("charlie-pass"); Alpha and Bravo are buddies; Charlie's buddy request waits for Alpha.
  Community();
  // The service table; `peer` is the caller's address for GetMyIPAddress and the online IP.
  const soap::SoapService& Service() const { return *service_; }
  // Answers one POST body (status and envelope).
  std::pair<int, std::string> Answer(const std::string& body, const std::string& peer);
  // The users page ("/_zarnpad/zarn23world_users.htm").
  std::string UsersPage();

 private:
  struct CallContext {
    std::string peer;
  };
  CommunityUser& UserOf(int32_t userId, int32_t sessionId);
  void Deliver(int32_t from, const std::vector<int32_t>& to, int32_t type, const std::string& text);
  void Build();

  std::mutex mutex_;
  std::map<int32_t, CommunityUser> users_;
  std::map<int32_t, int32_t> sessions_;                     // session -> user
  std::map<std::pair<int32_t, int32_t>, bool> buddies_;     // (user, buddy) -> accepted
  std::vector<TMessage> waiting_;                           // UserID = recipient
  int32_t nextUser_ = 1004;
  std::unique_ptr<soap::SoapService> service_;
};

}  // namespace rp::testbed
