/*
 * Reads the community side's settings in two HTTP steps and hands them to the window. RunLocator
 * first loads the locator document from the configured address, which gives the community host,
 * the paths, chat and branding values, and the property-bag entries. Then, when the server is
 * enabled, it asks the version document for the latest build. TLocatorThread runs RunLocator off
 * the main thread and posts the result back, where ApplyLocatorResult copies it into the
 * controller. PresenceDatagram and SendPresence build and send the 12-byte UDP presence packet to
 * the community host.
 */
#include "favorites/unitLocator.h"

#include <cstring>

#include "platform/net.h"
#include "platform/process.h"
#include "platform/text.h"
#include "shared/unitZarn2Tools.h"

namespace rp {

namespace {

// A document's root: the response as XML, nothing when it does not parse.
bool LoadDocument(const THttpResponse& r, TXmlDocument& doc) { return r.status == 200 && doc.LoadText(r.body) && doc.Root(); }

// Each GET uses the caller's time-outs and caps the body at 1 MiB (1 << 20 bytes).
THttpResponse Get(const TLocatorInput& in, const std::string& url) {
  THttpRequestOptions o;
  o.connectTimeoutMs = in.connectTimeoutMs;
  o.timeoutMs = in.transferTimeoutMs;
  o.maxBodyBytes = 1u << 20;  // documents of a few attributes
  return HttpGet(url, o);
}

// The attribute that holds a game's own browse path, e.g. gameIndex 0 gives "zarn2world" and 1
// gives "zarn3world".
std::string GameWorld(int32_t gameIndex) { return "zarn" + std::to_string(gameIndex + 2) + "world"; }

}  // namespace

TLocatorResult RunLocator(const TLocatorInput& in) {
  TLocatorResult out;
  TLocatorInfo& l = out.info;
  // A blank or whitespace-only locator address returns a default result, with no request made.
  if (platform::Trim(in.locatorUrl).empty()) return out;
  try {
    TXmlDocument where;
    if (LoadDocument(Get(in, in.locatorUrl + kLocatorDocument), where)) {
      xmlNodePtr root = where.Root();
      l.communityHost = GetAttr(root, "address");
      l.versionPath = GetAttr(root, "version");
      l.browsePath = GetAttr(root, "browsepath");
      // The game's own world attribute, when present, replaces the general "browsepath"; an empty
      // value in either place falls back to kDefaultBrowsePath.
      if (HasAttr(root, GameWorld(in.gameIndex))) l.browsePath = GetAttr(root, GameWorld(in.gameIndex));
      if (l.browsePath.empty()) l.browsePath = kDefaultBrowsePath;
      l.chatServer = GetAttr(root, "chat-server");
      l.chatPassword = GetAttr(root, "chat-password");
      l.defaultBrandingUrl = GetAttr(root, "branding");
      l.configDownloadUrl = GetAttr(root, "config-url");
      for (const char* name : {"web-site", "sponsor-web-site", "sponsor-title", "web-forums"})
        out.bag[name] = GetAttr(root, name);
      // Only "search-0" to "search-3" are copied into the bag, so a gameIndex of 4 or more finds
      // no own entry and gets an empty "search" and "search-tip".
      for (int i = 0; i < 4; ++i) {
        std::string n = "search-" + std::to_string(i);
        out.bag[n] = GetAttr(root, n);
        out.bag[n + "-tip"] = GetAttr(root, n + "-tip");
      }
      std::string own = "search-" + std::to_string(in.gameIndex);
      out.bag["search"] = out.bag.count(own) ? out.bag[own] : "";
      out.bag["search-tip"] = out.bag["search"].empty() ? "" : out.bag[own + "-tip"];
    }
    // The host and version path come only from the locator document, so a locator document that
    // fails to load also ends the run here.
    if (l.versionPath.empty() || l.communityHost.empty() || !in.serverEnabled) return out;
    std::string url = "http://" + l.communityHost + l.versionPath + "?m=" + std::to_string(in.gameIndex) + "&v=" + in.fileVersion;
    TXmlDocument version;
    if (!LoadDocument(Get(in, url), version)) return out;
    xmlNodePtr root = version.Root();
    l.latestBuild = platform::StrToIntDef(GetAttr(root, "build"), 0);
    l.aboutPath = GetAttr(root, "about");
    l.downloadUrl = GetAttr(root, "download");
    // A world attribute in the version document overrides the browse path taken from the locator
    // document.
    if (HasAttr(root, GameWorld(in.gameIndex))) {
      l.browsePath = GetAttr(root, GameWorld(in.gameIndex));
      if (l.browsePath.empty()) l.browsePath = kDefaultBrowsePath;
    }
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t dot; (dot = in.fileVersion.find('.', start)) != std::string::npos; start = dot + 1)
      parts.push_back(in.fileVersion.substr(start, dot - start));
    parts.push_back(in.fileVersion.substr(start));
    if (parts.size() == 4) {
      l.updateAvailable = platform::StrToIntDef(parts[3], 0) < l.latestBuild;
      out.loginPosted = true;
    }
  } catch (const std::exception&) {
    // Nothing is shown: what was not read stays empty.
  }
  return out;
}

TLocatorThread::TLocatorThread(TLocatorInput input, PostFn post, std::function<void(const TLocatorResult&)> done)
    : thread_([input = std::move(input), post = std::move(post), done = std::move(done)] {
        // The lambda owns moved copies of input, post and done, so the thread never refers back to
        // the constructor's arguments.
        platform::SetCurrentThreadPriority(platform::ThreadPriority::BelowNormal);
        // The result is held by a shared_ptr, so the posted closure carries only a pointer, and
        // done runs wherever post schedules it.
        auto result = std::make_shared<TLocatorResult>(RunLocator(input));
        post([result, done] { done(*result); });
      }) {}

TLocatorThread::~TLocatorThread() = default;

std::string PresenceDatagram(int32_t userId, int32_t sessionId) {
  std::string d(12, '\0');
  auto put = [&](size_t at, int32_t v) {
    // Each int32 is written low byte first, e.g. 0xFACE becomes the bytes CE FA 00 00 at offsets 0
    // to 3.
    for (int i = 0; i < 4; ++i) d[at + i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  };
  put(0, 0xFACE);
  put(4, userId);
  put(8, sessionId);
  return d;
}

bool SendPresence(const std::string& communityHost, int32_t userId, int32_t sessionId, uint16_t port) {
  std::string host = platform::Trim(communityHost);
  // A ":port" suffix is the host's web port, not the presence port, so it is cut off before the
  // name is resolved.
  if (size_t colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
  uint32_t address = 0;
  if (host.empty() || !platform::ResolveIPv4(host, address)) return false;
  platform::UdpSocket sock = platform::UdpSocket::Open();
  std::string d = PresenceDatagram(userId, sessionId);
  // True only when the whole 12-byte datagram is reported as sent; a short send counts as failure.
  return platform::SendDatagram(sock.Fd(), d.data(), d.size(), platform::IPv4Endpoint(address, port)) ==
         static_cast<ssize_t>(d.size());
}

void ApplyLocatorResult(TRallypointController& controller, const TLocatorResult& result) {
  TLocatorInfo& l = controller.Locator();
  const TLocatorInfo& r = result.info;
  // The fields are copied one by one, not as a whole struct, so the controller's login fields keep
  // their values.
  l.communityHost = r.communityHost, l.browsePath = r.browsePath, l.versionPath = r.versionPath;
  l.aboutPath = r.aboutPath, l.downloadUrl = r.downloadUrl, l.configDownloadUrl = r.configDownloadUrl;
  l.latestBuild = r.latestBuild, l.updateAvailable = r.updateAvailable;
  l.chatServer = r.chatServer, l.chatPassword = r.chatPassword, l.defaultBrandingUrl = r.defaultBrandingUrl;
  for (const auto& [name, value] : result.bag) controller.SetValue(name, value);
}

}  // namespace rp
