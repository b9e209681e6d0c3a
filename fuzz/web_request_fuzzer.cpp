// The web interface's requests, as the HTTP server hands them to the web module: the page's form
// fields, the XML bridge, the SOAP service and the players list, with the input's credentials or
// an administrator's, against a game window of a recording desk (nothing is typed anywhere).
//
// Input: a flag byte (bit 0: an administrator's credentials, else the first line is the
// Authorization header; bits 1-2: the path; bit 3: the second line is an Origin header), then the
// body; for the page the body is "name=value&..." form fields. "@SESSION@" in the body becomes
// a web service session's id.
#include <filesystem>
#include <memory>

#include "commandpost/command_post.h"
#include "commandpost/game_control.h"
#include "commandpost/game_desk.h"
#include "commandpost/password_hash.h"
#include "commandpost/web_module.h"
#include "commandpost/web_service.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_io.h"
#include "shared/soap.h"

namespace {

struct World {
  rp::RecordingGameDesk desk;
  std::unique_ptr<rp::CommandPost> post;
  std::unique_ptr<rp::GameControl> control;
  std::unique_ptr<rp::TCommandPostWebModule> module;
  std::string iniText;

  World() {
    rp::CommandPostOptions o;
    o.directory = rp::fuzz::WorkDir();
    iniText = "[Config]\r\nCommandKey=`\r\n[Users]\r\nadmin=" + rp::HashPassword("pw", 1) + ",21\r\nview=" +
              rp::HashPassword("pw", 1) + ",0\r\n";
    rp::platform::WriteFileAtomic(o.directory + "/commandpost.ini", iniText);
    post = std::make_unique<rp::CommandPost>(o);
    desk.AddWindow("KVGAMECLASS", "Stormline 2", 100);
    control = std::make_unique<rp::GameControl>(desk, *post, 0);
    module = std::make_unique<rp::TCommandPostWebModule>(*post, *control);
  }
};

std::string Line(std::string_view& rest) {
  const size_t nl = rest.find('\n');
  std::string line(rest.substr(0, nl));
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  rp::fuzz::Input in(data, size);
  const uint8_t flags = in.Byte();
  std::string_view rest = in.Rest();

  rp::WebRequest request;
  static const char* const kPaths[] = {"/", "/kmbridge", "/soap/ICommandPost", "/players.txt"};
  request.path = kPaths[(flags >> 1) & 3];
  request.method = request.path == std::string("/players.txt") ? "GET" : "POST";
  // Failed credentials block their address for a minute: the input's own come from another one.
  request.remoteAddress = (flags & 1) ? "127.0.0.1" : "127.0.0.2";
  request.listenAddress = "127.0.0.1:7115";
  request.headers["host"] = "127.0.0.1:7115";
  // "admin:pw"
  request.headers["authorization"] = (flags & 1) ? std::string("Basic YWRtaW46cHc=") : Line(rest);
  if (flags & 8) request.headers["origin"] = Line(rest);
  request.body = std::string(rest);
  if (request.path == std::string("/")) {
    for (std::string_view fields = rest; !fields.empty();) {
      const size_t amp = fields.find('&');
      const std::string_view field = fields.substr(0, amp);
      const size_t eq = field.find('=');
      request.fields.emplace(std::string(field.substr(0, eq)),
                             eq == std::string_view::npos ? std::string() : std::string(field.substr(eq + 1)));
      fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
    }
  }

  // "@SESSION@" in a SOAP body becomes the id of a session the administrator opens first.
  if (request.body.find("@SESSION@") != std::string::npos) {
    rp::WebRequest login;
    login.method = "POST";
    login.path = kPaths[2];
    login.remoteAddress = "127.0.0.1";
    login.listenAddress = request.listenAddress;
    login.headers["host"] = request.headers["host"];
    login.headers["authorization"] = "Basic YWRtaW46cHc=";
    login.body = rp::soap::WriteRequest(rp::kCommandPostSoapNamespace, "Authenticate",
                                        {{"AUserID", rp::soap::SoapValue::String("admin")},
                                         {"APassCode", rp::soap::SoapValue::String("pw")}});
    std::string id = "0";
    try {
      id = std::to_string(rp::soap::ParseMessage(world.module->Handle(login).body).Param("return").AsInt());
    } catch (const rp::soap::ESoapFault&) {
      // No session (a full session table): the request goes with id 0.
    }
    for (size_t at; (at = request.body.find("@SESSION@")) != std::string::npos;) request.body.replace(at, 9, id);
  }
  world.module->Handle(request);

  // Every input starts from the same server: its users, no lock, no record of earlier actions.
  if (rp::platform::ReadFileBytes(world.post->IniPath()) != world.iniText)
    rp::platform::WriteFileAtomic(world.post->IniPath(), world.iniText);
  world.post->SetLockedUser("");
  world.desk.ClearActions();
  std::error_code ec;
  if (std::filesystem::file_size(world.post->LogPath(), ec) > (1 << 20) && !ec) world.post->ClearLog();
  return 0;
}
