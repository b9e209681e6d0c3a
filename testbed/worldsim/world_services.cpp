/*
 * Runs a local world: an httplib web host serving lobby pages, join answers, the Duskrotor list,
 * directory XML, the game table, cheat-blocker update files and the community SOAP service, plus
 * one UDP receiver thread per entry of Receivers that logs each datagram and answers some of them.
 * WorldServices::Impl holds all state. Start binds the web host, builds and signs the update
 * document, registers the routes, binds every receiver (closing earlier sockets on failure),
 * starts the threads and writes ports.txt. Stop sets `stopping`, stops the server, joins the
 * threads and closes the sockets. HTTP and UDP threads share logMutex for the logs, and the server
 * list is reloaded lazily under serversMutex.
 */
#include "testbed/worldsim/world_services.h"

#include "testbed/worldsim/cheatblocker_decoder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <stdexcept>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/compVtlVersionInfo.h"
#include "shared/unitGridmoorGLB.h"
#include "shared/unitZarnToolsBasic.h"
#include "testbed/worldsim/glb_writer.h"
#include "testbed/worldsim/world_community.h"
#include "wardencfg/update_verify.h"

namespace rp::testbed {

// Receiver names with their default UDP ports. The name is also the log file name and the key Port
// looks up; options.udpPorts overrides a port by name, and BindUdp reports the port actually
// bound.
const std::vector<ReceiverSpec>& Receivers() {
  static const std::vector<ReceiverSpec> list = {
      {"stats", 7113}, {"cheatblocker", 7120}, {"usage", 2827},
      {"presence", 7114}, {"dem", 5035},       {"chatdir", 7117}, {"gamelist", 27910}};
  return list;
}

// Printable ASCII except backslash passes through; every other byte becomes "\x" plus two
// uppercase hex digits, so "a\nb" gives "a\x0Ab" and a backslash gives "\x5C". Escaping the
// backslash keeps the text reversible, and escaped output never holds a tab or newline, so the
// tab-separated log fields stay intact.
std::string EscapeDatagram(const std::string& bytes) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A table-driven CRC that works most-significant bit first: each table entry is its byte shifted
// to the top and run through eight shift-and-xor steps with the polynomial. The value starts at
// all ones and is returned without a final inversion. The static lambda fills the table only once,
// since a function-local static is initialised once even across threads.
uint32_t FrameCrc(const std::string& payload) {
  static uint32_t table[256];
  static bool ready = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i << 24;
      for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : payload) crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

// A frame is a 4-byte little-endian word followed by the payload. For payloads under 32 bytes the
// word is the CRC itself. For longer ones the CRC's bit i replaces the low bit of payload byte i
// for the first 32 bytes, and the word carries the 32 low bits that were displaced. The CRC is
// taken before that swap.
std::string MakePlainFrame(std::string payload) {
  uint32_t crc = FrameCrc(payload);
  uint32_t word = crc;
  if (payload.size() >= 32) {
    // Long payloads carry the check value in the low bits of their first 32 bytes.
    word = 0;
    for (int i = 0; i < 32; ++i) {
      uint8_t b = static_cast<uint8_t>(payload[i]);
      word |= static_cast<uint32_t>(b & 1) << i;
      payload[i] = static_cast<char>((b & 0xFE) | ((crc >> i) & 1));
    }
  }
  std::string frame(4, '\0');
  for (int i = 0; i < 4; ++i) frame[i] = static_cast<char>((word >> (8 * i)) & 0xFF);
  return frame + payload;
}

bool OpenPlainFrame(const std::string& frame, std::string& payload) {
  // A frame needs at least one payload byte after the 4-byte word.
  if (frame.size() < 5) return false;
  uint32_t word = 0;
  for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(static_cast<uint8_t>(frame[i])) << (8 * i);
  // `payload` is filled even when the check then fails.
  payload = frame.substr(4);
  if (payload.size() < 32) return FrameCrc(payload) == word;
  // Undoes MakePlainFrame: the low bits of the first 32 bytes give the carried CRC, the word puts
  // the original low bits back, and the CRC of the restored payload must equal the carried one.
  uint32_t carried = 0;
  for (int i = 0; i < 32; ++i) {
    uint8_t b = static_cast<uint8_t>(payload[i]);
    carried |= static_cast<uint32_t>(b & 1) << i;
    payload[i] = static_cast<char>((b & 0xFE) | ((word >> i) & 1));
  }
  return FrameCrc(payload) == carried;
}

// The mode names Damage looks for in options.damage.
const std::vector<std::string>& DamageModes() {
  static const std::vector<std::string> modes = {"truncated", "short-rows", "garbage-players", "error",
                                                 "slow",      "busy",       "busy-once",       "oversized"};
  return modes;
}

namespace {

// Formats a time in GMT as "Mon, 02 Jan 2006 15:04:05 GMT"-style text for Last-Modified; the lobby
// route compares If-Modified-Since against this exact string.
std::string HttpDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// A 64-bit xor-then-multiply hash of the body, written as 16 hex digits in quotes. The same page
// text always gives the same tag, which lets an unchanged page answer 304.
std::string ETagOf(const std::string& body) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : body) h = (h ^ c) * 1099511628211ull;
  char buf[32];
  std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(h));
  return buf;
}

// Inserts a text before the first "</TABLE>" of a page.
void BeforeTableEnd(std::string& page, const std::string& text) {
  size_t at = page.find("</TABLE>");
  if (at != std::string::npos) page.insert(at, text);
}

std::string XmlAttr(const std::string& s) { return rp::platform::XmlEscape(s); }

// Local time with seconds, for the first field of each log line.
std::string NowText() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// Returns the socket or -1, with errno left by the failing call. Only numeric IPv4 addresses pass
// inet_pton. `bound` receives the port the system actually bound, so asking for port 0 still
// reports the real port.
int BindUdp(const std::string& address, int port, int& bound) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  bound = ntohs(a.sin_port);
  return fd;
}

// A 1x1 GIF picture for the branding button.
const unsigned char kGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                              0x00, 0xFF, 0xCC, 0x00, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00,
                              0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                              0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

}  // namespace

// All of a WorldServices' state. The members are written by Start before any thread begins, except
// the atomics, `servers`, `busySeen` and the logs, which are shared with the HTTP and UDP threads
// under the mutexes below.
struct WorldServices::Impl {
  WorldOptions options;
  httplib::Server http;
  std::thread httpThread;
  struct Receiver {
    std::string name;
    int fd = -1;
    int fd2 = -1;  // on the second address
    int port = 0;
    std::thread thread;
  };
  // Held by unique_ptr because each receive thread keeps a raw pointer to its Receiver, and
  // growing the vector must not move it.
  std::vector<std::unique_ptr<Receiver>> receivers;
  // The receive loops check this at least once per 100 ms poll.
  std::atomic<bool> stopping{false};
  // Set when listen_after_bind returns, so Start's wait loop ends even if the server never reaches
  // the running state.
  std::atomic<bool> listenEnded{false};
  // Counter sent in each usage acknowledgement, starting at 1 and increased once per answer.
  std::atomic<uint32_t> usageServerValue{1};
  std::mutex logMutex;
  int httpPort = 0;
  std::string baseUrl;
  // The update information as published at start, and its signature (empty: not signed). Files
  // changed in filesDir later no longer match their digests, as on a tampered server.
  std::string cbDocument, cbSignature;
  std::mutex serversMutex;
  // A pointer to const, so a request can keep reading its list while a reload puts a new one in
  // place.
  std::shared_ptr<const std::vector<LobbyServer>> servers;
  std::filesystem::file_time_type serversTime{};
  Community community;
  std::time_t startTime = std::time(nullptr);
  // Guarded by logMutex.
  std::set<std::string> busySeen;  // lobby pages that were answered "busy" once

  // The current server list; a changed servers file is read again, a broken one keeps the old list.
  std::shared_ptr<const std::vector<LobbyServer>> Servers() {
    std::lock_guard<std::mutex> lock(serversMutex);
    if (!options.serversFile.empty()) {
      std::error_code ec;
      auto t = std::filesystem::last_write_time(options.serversFile, ec);
      // Reads the file again when its write time changed or no list exists yet; if the time cannot
      // be read, the current list stays.
      if (!ec && (t != serversTime || !servers)) {
        try {
          servers = std::make_shared<const std::vector<LobbyServer>>(
              ParseServerList(platform::ReadFileBytes(options.serversFile)));
          serversTime = t;
        } catch (const std::exception& e) {
          Log("worldsim", "servers", e.what());
          // The time is recorded even on a parse error, so a broken file is not parsed again on
          // every request until it changes again; the old list stays in use.
          serversTime = t;
        }
      }
    }
    // With no servers file, or when its first read failed, options.servers becomes the list.
    if (!servers) servers = std::make_shared<const std::vector<LobbyServer>>(options.servers);
    return servers;
  }

  std::string CommunityHost() const {
    // Defaults to the bind address and the HTTP port in use.
    return options.communityHost.empty() ? options.bindAddress + ":" + std::to_string(httpPort)
                                         : options.communityHost;
  }

  void Log(const std::string& name, const std::string& sender, const std::string& data) {
    std::lock_guard<std::mutex> lock(logMutex);
    // One file per name in outDir, opened in append mode on each call; the mutex keeps lines from
    // different threads apart. A line holds the time, sender, byte count and escaped data,
    // separated by tabs.
    std::ofstream f(options.outDir + "/" + name + ".log", std::ios::app | std::ios::binary);
    f << NowText() << '\t' << sender << '\t' << data.size() << '\t' << EscapeDatagram(data) << '\n';
  }

  // A line whose length field is "decoded" and whose text is already escaped.
  void LogText(const std::string& name, const std::string& sender, const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex);
    std::ofstream f(options.outDir + "/" + name + ".log", std::ios::app | std::ios::binary);
    // "decoded" stands in the length field, so these lines can be told apart from raw datagram
    // lines.
    f << NowText() << '\t' << sender << "\tdecoded\t" << text << '\n';
  }

  std::string Answer(const std::string& name, const std::string& data) {
    // A cheat-blocker probe starting with bytes 0xFF 0x00 gets the same two bytes back followed by
    // a reply text.
    if (name == "cheatblocker" && data.size() >= 2 && static_cast<uint8_t>(data[0]) == 0xFF &&
        data[1] == 0) {
      return std::string("\xFF\x00", 2) + "OK!Rallypoint Cheat Blocker Server reached.";
    }
    if (name == "usage") {
      std::string record;
      // Only a frame that opens correctly and holds exactly a 52-byte record is answered;
      // everything else gets no reply.
      if (!OpenPlainFrame(data, record) || record.size() != 52) return "";
      // Acknowledge: message 0x1060, subtype 2, echoing identity and record time.
      std::string msg;
      // Both helpers write little-endian.
      auto put16 = [&](uint32_t v) { msg += static_cast<char>(v & 0xFF); msg += static_cast<char>((v >> 8) & 0xFF); };
      auto put32 = [&](uint32_t v) { put16(v & 0xFFFF); put16(v >> 16); };
      put16(0x1060);
      // The length field: 2 + 2 + 16 + 4 + 4 + 2 = 30 bytes, the size of the whole message built
      // here.
      put16(30);
      msg += record.substr(0, 16);
      put32(usageServerValue++);
      msg += record.substr(16, 4);
      put16(2);
      return MakePlainFrame(msg);
    }
    // Any other receiver or datagram gets no reply.
    return "";
  }

  void Receive(Receiver* r) {
    // 64 KiB holds any UDP datagram whole.
    std::string buf(65536, '\0');
    while (!stopping) {
      pollfd p[2] = {{r->fd, POLLIN, 0}, {r->fd2, POLLIN, 0}};
      // The 100 ms timeout lets the loop see `stopping` even when nothing arrives; with no second
      // socket only one entry is polled.
      if (::poll(p, r->fd2 >= 0 ? 2 : 1, 100) <= 0) continue;
      // When both sockets are readable the first is read now and the second on the next pass.
      const int fd = (p[0].revents & POLLIN) ? r->fd : r->fd2;
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n < 0) continue;
      std::string data(buf.data(), static_cast<size_t>(n));
      char ip[INET_ADDRSTRLEN] = {0};
      ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      // Game packets come framed by the game's network library; the game list logs their payload.
      std::string payload;
      // Only the game list tries to open a frame; if that fails the raw bytes are logged.
      bool framed = r->name == "gamelist" && OpenPlainFrame(data, payload);
      const std::string sender = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
      Log(r->name, sender, framed ? payload : data);
      // The central server reads the stubs' messages: one more line with what they say.
      if (r->name == "cheatblocker" && !(data.size() >= 2 && uint8_t(data[0]) == 0xFF && data[1] == 0))
        LogText(r->name, sender, DecodeCheatBlockerDatagram(data));
      // The reply goes out on the socket the datagram came in on, so the sender sees it come from
      // the address it used.
      std::string reply = Answer(r->name, data);
      if (!reply.empty())
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  std::string GameTableFile() {
    // The built-in rows with every service address pointed at this world.
    auto rows = BuiltInGameTable();
    auto repoint = [&](auto& field) {
      std::string url = field.str();
      if (url.empty()) return;
      field.assign(baseUrl + UrlPath(url) + (url.find('?') != std::string::npos ? url.substr(url.find('?')) : ""));
    };
    for (auto& r : rows) {
      repoint(r.lobbyPublic);
      repoint(r.lobbyPrivate);
      repoint(r.joinPublic);
      repoint(r.joinPrivate);
      repoint(r.startPage);
    }
    // File layout: "VT", a 32-bit row count, a 32-bit record size, then each TGameDefinition
    // copied byte for byte in host order, so a reader needs the same struct layout.
    std::string out = "VT";
    int32_t count = static_cast<int32_t>(rows.size()), size = sizeof(TGameDefinition);
    out.append(reinterpret_cast<const char*>(&count), 4);
    out.append(reinterpret_cast<const char*>(&size), 4);
    for (const auto& r : rows) out.append(reinterpret_cast<const char*>(&r), sizeof r);
    return out;
  }

  // The cheat-blocker update information: the stub's release and beta versions, the files to fetch
  // (the beta stub is fetched through the stub's line, so netbeta.* is not listed) and each file's
  // SHA-256.
  std::string CbVersion() {
    // File names are sorted so the document is the same for the same folder; a missing or empty
    // filesDir lists no files.
    std::vector<std::string> names;
    if (!options.filesDir.empty() && std::filesystem::is_directory(options.filesDir)) {
      for (const auto& e : std::filesystem::directory_iterator(options.filesDir))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
      std::sort(names.begin(), names.end());
    }
    auto versionOf = [this](const std::string& name, const std::string& fallback) {
      try {
        TVtlVersionInfo info;
        info.SetFileName(options.filesDir + "/" + name);
        return info.StringValue("FileVersion");
      } catch (const std::exception&) {
        return fallback;
      }
    };
    // Explicit options win; otherwise the version comes from the file's FileVersion, and the beta
    // falls back to the release version.
    const std::string release = options.cbRelease.empty() ? versionOf("linkwire.so", "1.0.0.2") : options.cbRelease;
    const std::string beta = options.cbBeta.empty() ? versionOf("netbeta.so", release) : options.cbBeta;
    std::vector<std::string> lines = {"[check]", "linkwire.so=" + release, "corewire.so=" + beta, "", "[files]"};
    // Each [files] URL points at the "/_zarnpad/files/" route; [sha256] lists every file,
    // netbeta.* included.
    for (const auto& n : names)
      if (n.rfind("netbeta.", 0) != 0) lines.push_back(n + "=" + baseUrl + "/_zarnpad/files/" + n);
    lines.push_back("");
    lines.push_back("[sha256]");
    for (const auto& n : names)
      lines.push_back(n + "=" + wardencfg::Sha256Hex(platform::ReadFileBytes(options.filesDir + "/" + n)));
    return platform::JoinLinesCrLf(lines);
  }

  // Title and body go in unescaped.
  static std::string SimplePage(const std::string& title, const std::string& body) {
    return "<HTML>\r\n<HEAD><TITLE>" + title + "</TITLE></HEAD>\r\n<BODY>" + body + "</BODY>\r\n</HTML>\r\n";
  }

  void Routes() {
    // Routes are registered only for games and lobbies whose row URLs are non-empty, and they
    // match on UrlPath, so queries in the table URLs play no part in matching.
    PageOptions pageOptions{baseUrl, options.pageSize};
    for (int32_t game = 0; game <= 3; ++game) {
      for (bool pri : {false, true}) {
        std::string url = GameLobbyUrl(game, pri);
        if (url.empty()) continue;
        http.Get(UrlPath(url), [this, game, pri, pageOptions](const httplib::Request& req, httplib::Response& res) {
          // No page parameter means page 1; text that is not a number gives 0, which LobbyPage
          // rejects, so the answer is 404.
          int32_t page = req.has_param("page") ? platform::StrToIntDef(req.get_param_value("page"), 0) : 1;
          std::string text = LobbyPage(*Servers(), game, pri, page, pageOptions);
          if (text.empty()) {
            res.status = 404;
            res.set_content("No such lobby page.", "text/plain");
            return;
          }
          // The key includes the page number, so "busy-once" fires once per lobby page.
          if (!Damage(game, page, req.path + "?page=" + std::to_string(page), text, res)) return;
          if (game == 2) {
            // Redknife's lobby is written in UTF-8 and says so in a meta tag only.
            text = platform::Cp1252ToUtf8(text);
            size_t head = text.find("<HEAD>");
            if (head != std::string::npos)
              text.insert(head + 6, "<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">");
          }
          // ETag is computed after damage and charset conversion, so it matches the bytes actually
          // sent. Last-Modified is the start time for every page.
          std::string etag = ETagOf(text), modified = HttpDate(startTime);
          res.set_header("ETag", etag);
          res.set_header("Last-Modified", modified);
          std::string inm = req.get_header_value("If-None-Match"), ims = req.get_header_value("If-Modified-Since");
          // If-None-Match wins when present; If-Modified-Since is only compared when no
          // If-None-Match came, and only as an exact string. A 304 carries no body.
          if ((!inm.empty() && inm == etag) || (inm.empty() && !ims.empty() && ims == modified)) {
            res.status = 304;
            return;
          }
          res.set_content(text, "text/html");
        });
        const auto& row = GameRow(game);
        std::string join = pri ? row.joinPrivate.str() : row.joinPublic.str();
        if (!join.empty()) http.Get(UrlPath(join), [this, game](const httplib::Request& req, httplib::Response& res) { Join(game, req, res); });
      }
      std::string start = GameRow(game).startPage.str();
      if (!start.empty())
        http.Get(UrlPath(start), [title = GameTitle(game)](const httplib::Request&, httplib::Response& res) {
          res.set_content(SimplePage(title + " - Gridmoor", "<P>Welcome to the local Gridmoor world.</P>"), "text/html");
        });
    }
    http.Get("/dsrlist.glb", [this](const httplib::Request&, httplib::Response& res) {
      // Built from the current list and scrambled again on every request.
      std::string glb = DuskrotorGlb(*Servers());
      ScrambleGlb(glb);
      res.set_content(glb, "application/octet-stream");
    });
    http.Get("/dsrjoin.htm", [this](const httplib::Request& req, httplib::Response& res) { Join(3, req, res); });

    // One handler for both directory paths; the address is CommunityHost and the chat password is
    // always empty.
    auto where = [this](const httplib::Request&, httplib::Response& res) {
      std::string doc = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<where address=\"" +
                        XmlAttr(CommunityHost()) + "\" version=\"/_zarnpad/version.xml\" browsepath=\"/_zarnpad/default.htm\"" +
                        " chat-server=\"" + XmlAttr(options.chatServer) + "\" chat-password=\"\"" +
                        " branding=\"" + baseUrl + "/_zarnpad/branding.xml\" config-url=\"" + baseUrl +
                        "/_zarnpad/zarnpadcfg.bin\" web-site=\"" + baseUrl + "/_zarnpad/default.htm\"" +
                        " sponsor-web-site=\"" + baseUrl + "/_zarnpad/default.htm\" sponsor-title=\"Local World\"" +
                        " web-forums=\"" + baseUrl + "/_zarnpad/default.htm\"" +
                        " search-0=\"" + baseUrl + "/_zarnpad/search.htm?q=\" search-0-tip=\"Search the local world\"/>\r\n";
      res.set_content(doc, "text/xml");
    };
    http.Get("/rallydesk_where.xml", where);
    http.Get("/kestrava/rallydesk_where.xml", where);
    http.Get("/_zarnpad/version.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<version build=\"" +
                          std::to_string(options.latestBuild) + "\" about=\"/_zarnpad/about.htm\" download=\"" + baseUrl +
                          "/_zarnpad/download.htm\"/>\r\n",
                      "text/xml");
    });
    http.Get("/_zarnpad/branding.xml", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content("<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n<branding baseurl=\"" + baseUrl +
                          "/\">\r\n<icons>\r\n<icon image=\"" + baseUrl + "/_zarnpad/world.gif\" action=\"" + baseUrl +
                          "/_zarnpad/default.htm\" tip=\"Local Gridmoor world\"/>\r\n</icons>\r\n</branding>\r\n",
                      "text/xml");
    });
    http.Get("/_zarnpad/world.gif", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(reinterpret_cast<const char*>(kGif), sizeof kGif), "image/gif");
    });
    for (const char* page : {"/_zarnpad/default.htm", "/_zarnpad/about.htm", "/_zarnpad/download.htm", "/_zarnpad/search.htm"})
      http.Get(page, [page](const httplib::Request&, httplib::Response& res) {
        res.set_content(SimplePage("Local Gridmoor world", std::string("<P>") + page + "</P>"), "text/html");
      });
    // The community service (IUserService) and its pages.
    http.Post(kUserServicePath, [this](const httplib::Request& req, httplib::Response& res) {
      // Bodies over 256 KiB get 413 before any parsing.
      if (req.body.size() > 256 * 1024) {
        res.status = 413;
        return;
      }
      // The caller's address is passed as the peer for the community's address answers.
      auto [status, envelope] = community.Answer(req.body, req.remote_addr);
      res.status = status;
      res.set_content(envelope, "text/xml; charset=utf-8");
    });
    http.Get(kUserServicePath, [this](const httplib::Request&, httplib::Response& res) {
      // A GET on the same path returns the service description.
      res.set_content(community.Service().Wsdl(baseUrl + kUserServicePath), "text/xml; charset=utf-8");
    });
    http.Get("/_zarnpad/zarn23world_users.htm", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(community.UsersPage(), "text/html");
    });
    http.Get("/tools/account_description.htm", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><head><title>Rallypoint World accounts</title></head><body><h1>What is an account "
                      "for?</h1><p>A free Rallypoint World account lets you exchange game links with other players, "
                      "keep a buddy list with online status and send short messages and tool notes.</p></body></html>",
                      "text/html");
    });
    http.Get("/_zarnpad/zarnpadcfg.bin", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(GameTableFile(), "application/octet-stream");
    });
    http.Get("/_zarnpad/cbversion.txt", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(cbDocument, "text/plain");
    });
    http.Get("/_zarnpad/cbversion.txt.sig", [this](const httplib::Request&, httplib::Response& res) {
      if (cbSignature.empty()) {
        res.status = 404;
        res.set_content("Not signed.", "text/plain");
        return;
      }
      res.set_content(cbSignature + "\r\n", "text/plain");
    });
    http.Get(R"(/_zarnpad/files/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
      // Only plain names of files in the folder are served, nothing outside it.
      std::string name = req.matches[1];
      std::filesystem::path p = std::filesystem::path(options.filesDir) / name;
      // An empty filesDir, ".", "..", or any name that is not a regular file in the folder gives
      // 404.
      if (options.filesDir.empty() || name == "." || name == ".." || !std::filesystem::is_regular_file(p)) {
        res.status = 404;
        res.set_content("No such file.", "text/plain");
        return;
      }
      res.set_content(platform::ReadFileBytes(p.string()), "application/octet-stream");
    });
  }

  // Applies the damage modes to a lobby page; false when the answer is already made.
  bool Damage(int32_t, int32_t page, const std::string& key, std::string& text, httplib::Response& res) {
    // Page 1 damage edits the text and goes on; page 2 damage may also answer on its own; every
    // other page is returned untouched. On page 2 the order is truncation, oversize, error, delay,
    // then busy.
    const auto& d = options.damage;
    if (page == 1 && d.count("short-rows")) {
      // Adds one row of three cells and one of eight before the table end.
      BeforeTableEnd(text, "<TR><TD><A HREF=\"" + baseUrl + "/damaged.htm?RID=9001\">Three Cells</A></TD><TD>DM</TD><TD>x</TD></TR>\r\n"
                           "<TR><TD><A HREF=\"" + baseUrl + "/damaged.htm?RID=9002\">Eight Cells</A></TD><TD>CTF</TD><TD>x</TD>"
                           "<TD>2 of 8</TD><TD>NL</TD><TD>a</TD><TD>b</TD><TD>c</TD></TR>\r\n");
    }
    if (page == 1 && d.count("garbage-players")) {
      // The cell holding the first " of " (the first players cell, such as "3 of 16") is replaced
      // by non-numeric text.
      size_t at = text.find(" of ");
      if (at != std::string::npos) {
        size_t open = text.rfind("<TD>", at), close = text.find("</TD>", at);
        text.replace(open + 4, close - open - 4, "lots &amp; lots");
      }
    }
    if (page != 2) return true;
    if (d.count("truncated")) text = text.substr(0, text.size() / 2);
    // 3u << 20 adds 3,145,728 filler bytes inside an HTML comment.
    if (d.count("oversized")) text += "<!-- " + std::string(3u << 20, 'x') + " -->";
    if (d.count("error")) {
      res.status = 500;
      res.set_content("The lobby is broken.", "text/plain");
      return false;
    }
    if (d.count("slow")) std::this_thread::sleep_for(std::chrono::milliseconds(options.slowMs));
    bool first = false;
    {
      std::lock_guard<std::mutex> lock(logMutex);
      // Every page-2 request records its key, so "busy-once" fires only for the first request per
      // key.
      first = busySeen.insert(key).second;
    }
    if (d.count("busy") || (d.count("busy-once") && first)) {
      res.status = 429;
      res.set_header("Retry-After", "1");
      res.set_content("Too many requests.", "text/plain");
      return false;
    }
    return true;
  }

  // One line per answer: time, path with query, status, the conditional headers, the user agent.
  void LogRequest(const httplib::Request& req, const httplib::Response& res) {
    std::string path = req.path;
    std::string query;
    // The query is rebuilt from the parsed parameters, in their key order and not in the order
    // they were sent.
    for (const auto& [k, v] : req.params) query += (query.empty() ? "?" : "&") + k + "=" + v;
    std::lock_guard<std::mutex> lock(logMutex);
    std::ofstream f(options.outDir + "/http.log", std::ios::app | std::ios::binary);
    // Milliseconds since the epoch, unlike the other logs' local time.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    f << ms << '\t' << EscapeDatagram(path + query) << '\t' << res.status << '\t'
      << EscapeDatagram(req.get_header_value("If-None-Match")) << '\t'
      << EscapeDatagram(req.get_header_value("If-Modified-Since")) << '\t'
      << EscapeDatagram(req.get_header_value("User-Agent")) << '\n';
  }

  // A file of the override folder answers in place of the built-in page.
  bool Override(const httplib::Request& req, httplib::Response& res) {
    // Runs before routing on every request. The leading '/' is dropped, any "." or ".." component
    // refuses, and "/" itself gives an empty path that is never served.
    if (options.overrideDir.empty()) return false;
    std::filesystem::path rel = std::filesystem::path(req.path).relative_path();
    for (const auto& part : rel)
      if (part == ".." || part == ".") return false;
    std::filesystem::path p = std::filesystem::path(options.overrideDir) / rel;
    if (rel.empty() || !std::filesystem::is_regular_file(p)) return false;
    std::string ext = platform::LowerCase(p.extension().string());
    // The type follows the extension regardless of case; unknown extensions are sent as
    // octet-stream.
    const char* type = ext == ".xml" ? "text/xml" : ext == ".htm" || ext == ".html" ? "text/html"
                     : ext == ".gif" ? "image/gif" : ext == ".jpg" ? "image/jpeg" : ext == ".bmp" ? "image/bmp"
                     : "application/octet-stream";
    res.set_content(platform::ReadFileBytes(p.string()), type);
    return true;
  }

  void Join(int32_t game, const httplib::Request& req, httplib::Response& res) {
    // Accepts "RID" or "rid"; with neither, the empty text fails to parse.
    std::string ridText = req.has_param("RID") ? req.get_param_value("RID") : req.get_param_value("rid");
    int64_t rid = 0;
    try {
      rid = std::stoll(ridText);
    } catch (...) {
      // A rid that does not parse becomes 0 and is looked up like any other rid.
      rid = 0;
    }
    std::string page = JoinPage(*Servers(), game, rid);
    if (page.empty()) {
      res.status = 404;
      res.set_content(SimplePage("Gridmoor", "<P>This game is no longer available.</P>"), "text/html");
      return;
    }
    res.set_content(page, "text/html");
  }
};

WorldServices::WorldServices(WorldOptions options) : impl_(std::make_unique<Impl>()) {
  // Only stores the options; nothing is bound until Start.
  impl_->options = std::move(options);
}

// Stopping here joins the threads before Impl is destroyed, since they hold references into it.
WorldServices::~WorldServices() { Stop(); }

void WorldServices::Start() {
  auto& d = *impl_;
  platform::MakeDirs(d.options.outDir);
  // Port 0 binds any free port and keeps the port bind_to_any_port returns.
  if (d.options.httpPort == 0) {
    d.httpPort = d.http.bind_to_any_port(d.options.bindAddress);
    if (d.httpPort <= 0) throw std::runtime_error("Unable to bind the web host on " + d.options.bindAddress);
  } else {
    if (!d.http.bind_to_port(d.options.bindAddress, d.options.httpPort))
      throw std::runtime_error("Unable to bind the web host on " + d.options.bindAddress + ":" +
                               std::to_string(d.options.httpPort));
    d.httpPort = d.options.httpPort;
  }
  // Every URL this world publishes uses the bind address, so the bind address must be one clients
  // can reach.
  d.baseUrl = "http://" + d.options.bindAddress + ":" + std::to_string(d.httpPort);
  // The update document and its signature are made once, before the routes that serve them exist;
  // files changed later are not reflected in them.
  d.cbDocument = d.CbVersion();
  if (!d.options.signKeyFile.empty()) d.cbSignature = wardencfg::SignData(d.cbDocument, d.options.signKeyFile);
  d.Routes();
  d.http.set_logger([&d](const httplib::Request& req, const httplib::Response& res) { d.LogRequest(req, res); });
  // Override files are checked before routing, so they take the place of built-in pages.
  d.http.set_pre_routing_handler([&d](const httplib::Request& req, httplib::Response& res) {
    return d.Override(req, res) ? httplib::Server::HandlerResponse::Handled : httplib::Server::HandlerResponse::Unhandled;
  });
  std::string ports = "http=" + std::to_string(d.httpPort) + "\n";
  for (const auto& spec : Receivers()) {
    auto it = d.options.udpPorts.find(spec.name);
    // A receiver without an entry in udpPorts uses its default port.
    int want = it == d.options.udpPorts.end() ? spec.defaultPort : it->second;
    auto r = std::make_unique<Impl::Receiver>();
    r->name = spec.name;
    r->fd = BindUdp(d.options.bindAddress, want, r->port);
    if (r->fd < 0) {
      // On failure every socket bound so far is closed and no thread has started yet, so nothing
      // needs joining.
      d.stopping = true;
      for (auto& done : d.receivers) ::close(done->fd);
      d.receivers.clear();
      throw std::runtime_error("Unable to bind the " + spec.name + " receiver on UDP " + d.options.bindAddress +
                               ":" + std::to_string(want) + ": " + std::strerror(errno));
    }
    if (!d.options.secondAddress.empty()) {
      int bound = 0;
      // The second address binds the same port the first one got, so both addresses use one port
      // per receiver.
      r->fd2 = BindUdp(d.options.secondAddress, r->port, bound);
      if (r->fd2 < 0) {
        const int err = errno;
        d.stopping = true;
        ::close(r->fd);
        for (auto& done : d.receivers) ::close(done->fd), ::close(done->fd2);
        d.receivers.clear();
        throw std::runtime_error("Unable to bind the " + spec.name + " receiver on UDP " + d.options.secondAddress +
                                 ":" + std::to_string(r->port) + ": " + std::strerror(err));
      }
    }
    ports += spec.name + "=" + std::to_string(r->port) + "\n";
    d.receivers.push_back(std::move(r));
  }
  // Threads start only after all binds have succeeded.
  for (auto& r : d.receivers) r->thread = std::thread([&d, p = r.get()] { d.Receive(p); });
  d.httpThread = std::thread([&d] {
    d.http.listen_after_bind();
    d.listenEnded = true;
  });
  // stop() only takes effect once the server runs, so Start returns only after that.
  while (!d.http.is_running() && !d.listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Written only after the server runs, one "name=port" line per service starting with http; the
  // atomic write means a reader never sees a half-written file.
  platform::WriteFileAtomic(d.options.outDir + "/ports.txt", ports);
}

void WorldServices::Stop() {
  auto& d = *impl_;
  // `stopping` is set first so every receive loop leaves within one poll timeout; sockets are
  // closed only after their thread has been joined.
  d.stopping = true;
  d.http.stop();
  if (d.httpThread.joinable()) d.httpThread.join();
  for (auto& r : d.receivers) {
    if (r->thread.joinable()) r->thread.join();
    if (r->fd >= 0) ::close(r->fd);
    if (r->fd2 >= 0) ::close(r->fd2);
    r->fd = r->fd2 = -1;
  }
  // After this, Port returns 0 for every receiver name.
  d.receivers.clear();
}

int WorldServices::Port(const std::string& name) const {
  if (name == "http") return impl_->httpPort;
  for (const auto& r : impl_->receivers)
    if (r->name == name) return r->port;
  // 0 for a name that has no receiver.
  return 0;
}

}  // namespace rp::testbed
