// The web interface end to end: the commandpost program with a gamesim game server, spoken to
// over HTTP (and HTTPS) on loopback.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>

#include <regex>

#include "commandpost/command_client.h"
#include "commandpost/password_hash.h"
#include "commandpost/tests/web_test_support.h"
#include "platform/ini_file.h"
#include "shared/compVtlVersionInfo.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

using webtest::CommandPostProgram;
using webtest::GameServer;
using webtest::WaitFor;

// Every bridge answer begins with this declaration, so Ok and Err reproduce replies byte for byte.
const char* const kXmlHead = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>";

std::string Ok(const std::string& text) { return std::string(kXmlHead) + "<kmbridge retcode=\"0\" response=\"" + text + "\"/>"; }
std::string Err(const std::string& text) { return std::string(kXmlHead) + "<kmbridge retcode=\"1\" error=\"" + text + "\"/>"; }

// Four users with levels 21, 15, 10 and 9. extraConfig lands inside [Config], before [Messages].
std::string Ini(const std::string& extraConfig = {}) {
  return "[Config]\r\nCommandKey=`\r\n" + extraConfig + "[Messages]\r\nRules=\r\n[Users]\r\nadmin=" +
         HashPassword("pw", 1000) + ",21\r\nop=" + HashPassword("op", 1000) + ",15\r\ncyc=" + HashPassword("cy", 1000) +
         ",10\r\nlow=" + HashPassword("lo", 1000) + ",9\r\n";
}

struct Answer {
  // Stays 0 when no response arrived, as From() shows.
  int status = 0;
  std::string body;
  httplib::Headers headers;
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

std::string BasicAuth(const std::string& user, const std::string& pw) {
  std::string in = user + ":" + pw;
  // Base64 needs 4 bytes per 3 input bytes, rounded up, plus one for the NUL that EVP_EncodeBlock
  // writes. "admin:pw" is 8 bytes, so 4 * 3 + 1 = 13; n is 12, and resize drops the NUL.
  std::string out(4 * ((in.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), reinterpret_cast<const unsigned char*>(in.data()),
                          static_cast<int>(in.size()));
  out.resize(static_cast<size_t>(n));
  return "Basic " + out;
}

std::string FormEncode(const httplib::Params& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    // Uses httplib's query-parameter encoder, joining pairs with "&" as a browser form post would.
    out += httplib::detail::encode_query_param(name) + "=" + httplib::detail::encode_query_param(value);
  }
  return out;
}

class Web {
 public:
  explicit Web(int port) : client_("127.0.0.1", port) { client_.set_read_timeout(60); }
  Answer Post(const std::string& path, const std::string& body, const std::string& user, const std::string& pw,
              httplib::Headers headers = {}, const std::string& type = "text/xml") {
    // The header is added only for a non-empty user, so a test can pass its own Authorization
    // header with an empty user.
    if (!user.empty()) headers.emplace("Authorization", BasicAuth(user, pw));
    return From(client_.Post(path.c_str(), headers, body, type.c_str()));
  }
  Answer Get(const std::string& path, const std::string& user, const std::string& pw, httplib::Headers headers = {}) {
    if (!user.empty()) headers.emplace("Authorization", BasicAuth(user, pw));
    return From(client_.Get(path.c_str(), headers));
  }
  Answer Bridge(const std::string& body, const std::string& user = "admin", const std::string& pw = "pw") {
    return Post("/kmbridge", body, user, pw);
  }
  // The page after posting the form fields.
  Answer Form(const httplib::Params& fields, const std::string& user = "admin", const std::string& pw = "pw") {
    return Post("/", FormEncode(fields), user, pw, {},
                "application/x-www-form-urlencoded");
  }

 private:
  static Answer From(const httplib::Result& r) {
    Answer a;
    // A failed request leaves status 0 and an empty body.
    if (!r) return a;
    a.status = r->status;
    a.body = r->body;
    a.headers = r->headers;
    return a;
  }
  httplib::Client client_;
};

// The "Last Error:" cell of a page.
std::string StatusOf(const std::string& page) {
  std::smatch m;
  // The lazy (.*?) stops at the first "</td>", so only the status cell is captured.
  static const std::regex re("<tr><td>Last Error:</td><td>(.*?)</td></tr>");
  return std::regex_search(page, m, re) ? m[1].str() : "(no status row)";
}

size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The next search starts one past the last hit, so overlapping occurrences are counted too.
  for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) ++n;
  return n;
}

// Window handles and the time differ per run.
std::string Normalized(std::string page) {
  // Replaces the window handle in the hidden _pid field and every timestamp, so the page can match
  // a fixed golden file.
  page = std::regex_replace(page, std::regex("name=\"_pid\" value=\"[0-9]+\""), "name=\"_pid\" value=\"@PID@\"");
  return std::regex_replace(page, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}"), "@TIME@");
}

// Compares with commandpost/tests/golden/NAME; a difference is written to build/NAME.actual.
// `versions` are replaced by their tokens first.
void ExpectGolden(const std::string& page, const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& versions = {}) {
  std::string actual = Normalized(page);
  // !text.empty() stops an empty search text from matching forever.
  for (const auto& [text, token] : versions)
    for (size_t p = actual.find(text); !text.empty() && p != std::string::npos; p = actual.find(text, p))
      actual.replace(p, text.size(), token);
  std::string golden = testing::SourceFile("commandpost/tests/golden/" + name);
  EXPECT_EQ(actual, golden) << "golden " << name;
  // On a mismatch the actual page is written beside the build directory for inspection.
  if (actual != golden) platform::WriteFileAtomic(testing::BinDir() + "/../" + name + ".actual", actual);
}

std::string FileVersionOf(const std::string& file) {
  TVtlVersionInfo info;
  info.SetFileName(file);
  return info.StringValue("FileVersion");
}

class WebInterfaceE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    // On failure both logs are printed before the processes stop.
    if (HasFailure()) std::cerr << program_.LogText() << game_.LogText();
    program_.Stop();
    game_.Stop();
  }
  GameServer game_;
  CommandPostProgram program_;
};

TEST_F(WebInterfaceE2E, BridgeMethodsAndThePageDriveTheGameServer) {
  // Player names and the map title contain markup and quote characters, so the page and the bridge
  // must escape them.
  game_.Start("game", "Alpha <b>Base</b>", "Hawk,<i>Fox&\"'</i>,Viper,Crow,Owl");
  program_.Start(Ini());
  platform::WriteFileAtomic(program_.dir + "/Rules.txt", "No camping.\r\n");
  Web web(program_.webPort);

  // The bridge, byte for byte.
  Answer login = web.Bridge("<kmbridge method=\"login\"/>");
  EXPECT_EQ(login.status, 200);
  EXPECT_EQ(login.body, Ok("Welcome to CommandPost"));
  EXPECT_EQ(login.Header("Content-Type"), "text/xml");
  EXPECT_EQ(login.Header("Server"), "COMMANDPOST/1.0");
  EXPECT_EQ(login.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(login.Header("Expires"), "Mon, 01 Jan 1990 00:00:00 GMT");
  Answer none = web.Post("/kmbridge", "<kmbridge method=\"login\"/>", "", "");
  EXPECT_EQ(none.status, 401);
  EXPECT_EQ(none.Header("WWW-Authenticate"), "Basic realm=\"Rallypoint CommandPost\"");
  EXPECT_EQ(none.body, "<html><body>Authorization failed or insufficient privileges.</body></html>");

  // Each line ends in the character references &#013;&#010;, and names are XML-escaped, quote
  // marks included.
  EXPECT_EQ(web.Bridge("<kmbridge method=\"getplayerlist\"/>").body,
            Ok("Player List:&#013;&#010;Hawk (00)&#013;&#010;&lt;i&gt;Fox&amp;&quot;&apos;&lt;/i&gt; (01)&#013;&#010;"
               "Viper (02)&#013;&#010;Crow (03)&#013;&#010;Owl (04)&#013;&#010;"));
  // Cases: a euro reference that arrives as byte 0x80, blank text, 244 characters against the 243
  // limit, punts refused for slot 0 or an empty reason, and methods that are unimplemented or
  // unknown.
  const std::pair<std::string, std::string> cases[] = {
      {"<kmbridge method=\"talk\" text=\"hello &#8364;5\"/>", Ok("Text message was sent.")},
      {"<kmbridge method=\"talk\" text=\"  \"/>", Err("No text was provided to send.")},
      {"<kmbridge method=\"talk\" text=\"" + std::string(244, 'x') + "\"/>", Err("Text is longer than 243 characters.")},
      {"<kmbridge method=\"puntplayer\" slot=\"0\" reason=\"x\"/>", Err("Invalid parameters for punt/ban.")},
      {"<kmbridge method=\"puntplayer\" slot=\"3\" reason=\"\"/>", Err("Invalid parameters for punt/ban.")},
      {"<kmbridge method=\"puntplayer\" slot=\"3\" reason=\"camping\"/>", Ok("Command completed.")},
      {"<kmbridge method=\"banplayer\" slot=\"2\" reason=\"aim bot\"/>", Ok("Command completed.")},
      {"<kmbridge method=\"netdelay\"/>", Ok("Net delay zero performed.")},
      {"<kmbridge method=\"cyclemap\"/>", Ok("Cycle map was performed.")},
      {"<kmbridge method=\"stockmsg\"/>", Err("Not implemented yet.")},
      {"<kmbridge method=\"stockmsglist\"/>", Err("Not implemented yet.")},
      {"<kmbridge method=\"reboot\"/>", Err("Unknown method requested.")},
  };
  for (const auto& [request, answer] : cases) EXPECT_EQ(web.Bridge(request).body, answer) << request;
  // Waits until the game log shows the map cycle, the last command sent above, before checking
  // earlier ones.
  std::string gameLog = WaitFor(game_.Log(), "COMMAND resetgames");
  EXPECT_NE(gameLog.find("CHAT all: hello \x80"
                         "5"),
            std::string::npos);
  EXPECT_NE(gameLog.find("PUNTED 3 Crow"), std::string::npos);
  EXPECT_NE(gameLog.find("BANNED 2 Viper"), std::string::npos);
  EXPECT_NE(gameLog.find("COMMAND netdelay 0"), std::string::npos);
  std::string log = program_.LogText();
  for (const char* line : {"^admin^127.0.0.1]: CC: hello \x80"
                           "5\r\n",
                           "]: CC: Punt Crow for camping\r\n", "]: CC: Ban Viper for aim bot\r\n", "]: CC: \r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // The page lists the players; every name is text, never markup.
  Answer page = web.Get("/", "admin", "pw");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Header("Content-Type"), "text/html; charset=windows-1252");
  EXPECT_EQ(page.Header("X-Frame-Options"), "DENY");
  EXPECT_EQ(page.Header("Cache-Control"), "no-store");
  ExpectGolden(page.body, "web_page_target.htm");

  // Page actions, posted as the form posts them.
  auto form = [&](httplib::Params fields, const std::string& user = "admin", const std::string& pw = "pw") {
    fields.emplace("_pid", std::to_string(game_.window));
    fields.emplace("_gm", "3");  // picks nothing: the mode comes from the window's title
    return StatusOf(web.Form(fields, user, pw).body);
  };
  EXPECT_EQ(form({{"__act", "Send Text"}, {"textmessage", " go <team> "}}), "Text was sent to game.");
  EXPECT_EQ(form({{"__act", "Send Text"}, {"textmessage", "  "}}), "Text message was not provided.");
  EXPECT_EQ(form({{"__act", "Send Message"}, {"_stockmsg", "Rules"}}), "Sent message file: Rules");
  EXPECT_EQ(form({{"__act", "Send Message"}}), "Unable to send message (None)");
  EXPECT_EQ(form({{"__act", "Punt/Ban"}, {"_player", "1"}, {"_puntban", "0"}, {"puntban_reason", "rude"}}),
            "Punted player &lt;i&gt;Fox&amp;&quot;&#39;&lt;/i&gt; for rude");
  EXPECT_EQ(form({{"__act", "Punt/Ban"}, {"_player", "-1"}}), "Unable to punt/ban player (None)");
  EXPECT_EQ(form({{"__act", "Cycle Map"}}), "Cycled to the next map");
  EXPECT_EQ(form({{"__act", "Net Delay Zero"}}), "Performed a net delay 0");
  EXPECT_EQ(form({{"__act", "Start Server"}}), "Game already running.");
  // cyc has level 10, too low to stop the server; the refusal is logged under that user.
  EXPECT_EQ(form({{"__act", "Stop Server"}}, "cyc", "cy"), "You do not have sufficient rights.");
  EXPECT_EQ(form({{"__act", "Refresh Page"}}), "&nbsp;");
  gameLog = WaitFor(game_.Log(), "PUNTED 1 <i>Fox&\"'</i>");
  EXPECT_NE(gameLog.find("CHAT all: go <team>"), std::string::npos);
  EXPECT_NE(gameLog.find("CHAT all: No camping."), std::string::npos);
  EXPECT_NE(gameLog.find("PUNTED 1 <i>Fox&\"'</i>"), std::string::npos);
  log = program_.LogText();
  for (const char* line : {"]: WC: Text was sent to game.\r\n", "]: WC: Punted player <i>Fox&\"'</i> for rude\r\n",
                           "]: WC: Unable to send message (None)\r\n", "^cyc^127.0.0.1]: WC: You do not have sufficient rights.\r\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;

  // A link, or a form sent by GET, acts on nothing.
  size_t cycles = Count(game_.LogText(), "COMMAND resetgames");
  Answer got = web.Get("/?__act=Cycle+Map&_pid=" + std::to_string(game_.window), "admin", "pw");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(StatusOf(got.body), "&nbsp;");
  // Stop through the page: the game quits, and the page then offers a start.
  EXPECT_EQ(form({{"__act", "Stop Server"}}), "&nbsp;");
  ASSERT_NE(WaitFor(game_.Log(), "COMMAND quit").find("COMMAND quit"), std::string::npos);
  // Neither the GET nor the stop added a map cycle.
  EXPECT_EQ(Count(game_.LogText(), "COMMAND resetgames"), cycles);
}

TEST_F(WebInterfaceE2E, BadRequestsAreRefusedAlikeAndNothingRuns) {
  program_.Start(Ini());
  Web web(program_.webPort);
  const std::string login = "<kmbridge method=\"login\"/>";
  const std::string denied = "<html><body>Authorization failed or insufficient privileges.</body></html>";
  struct Case {
    const char* what;
    std::string path, body, user, pw;
    httplib::Headers headers;
    int status;
    std::string answer;
  } cases[] = {
      {"no credentials", "/kmbridge", login, "", "", {}, 401, denied},
      {"not Basic", "/kmbridge", login, "", "", {{"Authorization", "Bearer abc"}}, 401, denied},
      {"not base64", "/kmbridge", login, "", "", {{"Authorization", "Basic !!!!"}}, 401, denied},
      {"no colon", "/kmbridge", login, "", "", {{"Authorization", "Basic YWRtaW4="}}, 401, denied},
      {"level 9", "/", "", "low", "lo", {}, 401, denied},
      {"password in other case", "/kmbridge", login, "admin", "PW", {}, 401, denied},
      {"unknown user", "/wsdl", "", "nobody", "pw", {}, 401, denied},
      {"name in other case", "/kmbridge", login, "ADMIN", "pw", {}, 200, Ok("Welcome to CommandPost")},
      {"foreign Origin", "/", "__act=Cycle+Map", "admin", "pw", {{"Origin", "http://evil.example"}}, 403,
       "Cross-site request refused."},
      {"Origin null", "/kmbridge", login, "admin", "pw", {{"Origin", "null"}}, 403, "Cross-site request refused."},
      {"other port", "/kmbridge", login, "admin", "pw", {{"Origin", "http://127.0.0.1:1"}}, 403,
       "Cross-site request refused."},
      {"own Origin", "/kmbridge", login, "admin", "pw",
       {{"Origin", "http://127.0.0.1:" + std::to_string(program_.webPort)}}, 200, Ok("Welcome to CommandPost")},
      {"oversized body", "/kmbridge", std::string(64 * 1024 + 1, ' '), "admin", "pw", {}, 413, "Request body too large."},
      {"DTD", "/kmbridge", "<!DOCTYPE kmbridge []><kmbridge method=\"login\"/>", "admin", "pw", {}, 200,
       Err("Unable load request packet.")},
      {"entities", "/kmbridge", "<!DOCTYPE kmbridge [<!ENTITY a \"aaaa\">]><kmbridge method=\"talk\" text=\"&a;\"/>",
       "admin", "pw", {}, 200, Err("Unable load request packet.")},
      {"not XML", "/kmbridge", "method=login", "admin", "pw", {}, 200, Err("Unable load request packet.")},
      {"other root", "/kmbridge", "<bridge method=\"login\"/>", "admin", "pw", {}, 200, Err("Unable to parse input.")},
      {"unknown method", "/kmbridge", "<kmbridge method=\"LOGIN\"/>", "admin", "pw", {}, 200,
       Err("Unknown method requested.")},
      {"no game", "/kmbridge", "<kmbridge method=\"cyclemap\"/>", "admin", "pw", {}, 200, Err("Game is not running.")},
      {"no players.txt", "/players.txt", "", "admin", "pw", {}, 404, "File not found."},
      {"no picture", "/opxwtop.jpg", "", "admin", "pw", {}, 404, "File not found."},
  };
  for (const auto& c : cases) {
    // An empty body means GET; form posts to "/" use the form content type.
    Answer a = c.body.empty() ? web.Get(c.path, c.user, c.pw, c.headers)
                              : web.Post(c.path, c.body, c.user, c.pw, c.headers,
                                         c.path == "/" ? "application/x-www-form-urlencoded" : "text/xml");
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.answer) << c.what;
    EXPECT_EQ(a.Header("X-Content-Type-Options"), "nosniff") << c.what;
    if (c.status == 401) {
      EXPECT_EQ(a.Header("WWW-Authenticate"), "Basic realm=\"Rallypoint CommandPost\"") << c.what;
    }
  }
  // No refused request ran a page action, so none was logged.
  EXPECT_EQ(program_.LogText().find("WC: "), std::string::npos);

  // Locked to the administrator: others up to level 20 get the lock's text, on each path its way.
  std::string commandPort = webtest::ReadIfThere(program_.dir + "/out.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(commandPort, m, std::regex("Listening on 127.0.0.1:([0-9]+)")));
  CommandClient admin;
  admin.Connect("127.0.0.1", static_cast<uint16_t>(std::stoi(m[1].str())));
  admin.Login("admin", "pw");
  // While the administrator holds the lock, op gets the lock text: as a page on "/", as an error
  // on the bridge.
  admin.LockServer("admin", LockActionLock);
  Answer locked = web.Get("/", "op", "op");
  EXPECT_EQ(locked.status, 200);
  EXPECT_EQ(locked.body, "<html><body>Server is current locked for single use.</body></html>");
  EXPECT_EQ(web.Bridge(login, "op", "op").body, Err("Server is current locked for single use."));
  EXPECT_EQ(web.Bridge(login).body, Ok("Welcome to CommandPost"));
  admin.LockServer("admin", LockActionUnlock);
  EXPECT_EQ(web.Bridge(login, "op", "op").body, Ok("Welcome to CommandPost"));
  admin.Close();

  // Guessing: after ten failures in a minute even the right password is refused, logged once.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(web.Bridge(login, "admin", "guess" + std::to_string(i)).status, 401);
  EXPECT_EQ(web.Bridge(login).status, 401);
  EXPECT_EQ(Count(program_.LogText(), "failed logins in a minute"), 1u);
}

TEST_F(WebInterfaceE2E, PagesWithoutAGameTemplatesPicturesAndPlayersFile) {
  // An installed game that is not running: its players.txt and linkwire version reach the page.
  game_.Install("installed", "Idle", "Hawk");
  SetGameInstallDir(0, game_.dir + "/");
  platform::WriteFileAtomic(game_.dir + "/players.txt", "Hawk\r\nViper\r\n");
  webtest::fs::copy_file(testing::BinDir() + "/linkwire.so", game_.dir + "/linkwire.so");
  program_.Start(Ini("WebRemoteGameMode=0\r\n"));
  Web web(program_.webPort);

  Answer page = web.Get("/", "admin", "pw");
  EXPECT_EQ(page.status, 200);
  ExpectGolden(page.body, "web_page_no_target.htm");

  Answer players = web.Get("/players.txt", "cyc", "cy");
  EXPECT_EQ(players.status, 200);
  EXPECT_EQ(players.body, "Hawk\r\nViper\r\n");
  EXPECT_EQ(players.Header("Content-Type"), "text/plain");

  platform::WriteFileAtomic(program_.dir + "/opxwleft.jpg", "\xff\xd8picture");
  Answer picture = web.Get("/OPXWLEFT.JPG", "admin", "pw");
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.body, "\xff\xd8picture");
  EXPECT_EQ(picture.Header("Content-Type"), "image/jpeg");
  EXPECT_FALSE(picture.Header("Expires").empty());
  // Any other picture name falls back to the HTML page.
  EXPECT_EQ(web.Get("/opxwmiddle.jpg", "admin", "pw").body.find("<html>"), 0u);  // any other path: the page

  // A template beside the program, read for every request, with every directive.
  std::string all;
  // Every directive, plus an unknown one, goes into one line each, so the golden file shows how
  // each renders.
  for (const char* d : {"form_start", "form_end", "errors", "time", "page", "target_select", "message_select",
                        "player_select", "puntban_select", "puntban_reason", "textmessage_edit", "message_action",
                        "puntban_action", "cyclemap_action", "textmessage_action", "netdelay_action",
                        "startserver_action", "stopserver_action", "refresh_action", "playerstxt_action", "username",
                        "password", "Commandpost_Version", "linkwire_version", "no_such_thing"})
    all += std::string(d) + "=[<#" + d + ">]\n";
  platform::WriteFileAtomic(program_.dir + "/commandposthome.htm", all);
  std::string custom = web.Get("/some/page", "admin", "pw").body;
  ExpectGolden(custom, "web_page_template.htm",
               {{"=[" + FileVersionOf(testing::BinDir() + "/commandpost") + "]", "=[@VERSION@]"},
                {"=[" + FileVersionOf(game_.dir + "/linkwire.so") + "]", "=[@LINKWIRE@]"}});
  platform::WriteFileAtomic(program_.dir + "/commandposthome.htm", "<#Page> <#username>");
  // <#Page> renders the request path without its leading slash, and <#username> renders an input
  // holding the current user.
  EXPECT_EQ(web.Get("/x", "cyc", "cy").body, "x <input class=\"edit\" type=\"text\" name=\"username\" value=\"cyc\">");
}

TEST_F(WebInterfaceE2E, HttpsWithACertificateFromTheSettings) {
  std::string keys = testing::ScratchDir("keys");
  ASSERT_EQ(std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
                         "subjectAltName=IP:127.0.0.1 -keyout '" + keys + "/key.pem' -out '" + keys +
                         "/cert.pem' > '" + keys + "/openssl.txt' 2>&1").c_str()),
            0);
  program_.Start(Ini("WebCertificate=" + keys + "/cert.pem\r\nWebKey=" + keys + "/key.pem\r\n"));
  httplib::SSLClient tls("127.0.0.1", program_.webPort);
  tls.set_ca_cert_path((keys + "/cert.pem").c_str());
  tls.enable_server_certificate_verification(true);
  tls.set_basic_auth("admin", "pw");
  auto r = tls.Post("/kmbridge", "<kmbridge method=\"login\"/>", "text/xml");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->body, Ok("Welcome to CommandPost"));
  // Plain HTTP gets no answer on that port.
  httplib::Client plain("127.0.0.1", program_.webPort);
  plain.set_basic_auth("admin", "pw");
  auto p = plain.Post("/kmbridge", "<kmbridge method=\"login\"/>", "text/xml");
  // A plain client either gets no response or a non-200 status on the TLS port.
  EXPECT_TRUE(!p || p->status != 200);
  EXPECT_NE(webtest::ReadIfThere(program_.dir + "/out.txt").find("Web interface on https://127.0.0.1:"),
            std::string::npos);
}

}  // namespace
}  // namespace rp
