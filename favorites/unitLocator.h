#pragma once
// The locator: the community side's addresses read once at start from "rallydesk_where.xml" and
// the version document, on a thread of lower priority whose results reach the main thread through
// a post function; and the presence datagram sent every five minutes while logged in.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "favorites/rallypoint_controller.h"

namespace rp {

inline constexpr const char* kLocatorDocument = "rallydesk_where.xml";
inline constexpr const char* kDefaultBrowsePath = "/_zarnpad/default.htm";
inline constexpr uint16_t kPresencePort = 7114;
inline constexpr int32_t kPresenceIntervalMs = 300000;
inline constexpr const char* kNewerVersion =
    "A newer version of %s has been detected.\r\n\r\nDo you wish update your version now?\r\n\r\nIf you choose yes, "
    "a web page will open to the download\r\nsite and %s will close to permit the upgrade.\r\n";

struct TLocatorInput {
  int32_t gameIndex = 0;
  std::string locatorUrl;      // "LocatorURL" (HKCU); empty: nothing is asked
  bool serverEnabled = false;  // "FavoritesServerEnabled" = 1
  std::string fileVersion;     // the client's FileVersion
  int32_t connectTimeoutMs = 15000, transferTimeoutMs = 60000;
};

struct TLocatorResult {
  TLocatorInfo info;  // host, paths, build, addresses, chat; the login fields stay untouched
  std::map<std::string, std::string> bag;  // "web-site", "sponsor-title", "search", ...
  bool loginPosted = false;  // WM_USER+4: only after a good version check of a four-part version
};

// The whole run, synchronously; errors leave what was not read empty.
TLocatorResult RunLocator(const TLocatorInput& input);

// The thread: runs RunLocator at lower priority, then hands the result to `done` through `post`.
class TLocatorThread {
 public:
  using PostFn = std::function<void(std::function<void()>)>;
  TLocatorThread(TLocatorInput input, PostFn post, std::function<void(const TLocatorResult&)> done);
  ~TLocatorThread();  // waits for the run

 private:
  std::jthread thread_;
};

// The 12-byte presence datagram: 0xFACE, user id, session id, little-endian.
std::string PresenceDatagram(int32_t userId, int32_t sessionId);
// Sends it to port 7114 (or `port`) of the community host: a ":port" of the host (its web port) is
// dropped and a name is resolved. False when the host cannot be resolved or the send fails.
bool SendPresence(const std::string& communityHost, int32_t userId, int32_t sessionId, uint16_t port = kPresencePort);

// The locator's results applied to the window's state (fields and property bag).
void ApplyLocatorResult(TRallypointController& controller, const TLocatorResult& result);

}  // namespace rp
