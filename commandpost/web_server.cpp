#include "commandpost/web_server.h"

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "platform/paths.h"
#include "platform/text.h"

namespace rp {

namespace {

WebRequest ToWebRequest(const httplib::Request& in, bool secure, const std::string& listen) {
  WebRequest r;
  r.method = in.method;
  r.path = in.path;
  for (const auto& [name, value] : in.headers) r.headers.emplace(platform::LowerCase(name), value);
  for (const auto& [name, value] : in.params) r.fields.emplace(name, value);
  r.body = in.body;
  r.remoteAddress = in.remote_addr;
  r.listenAddress = listen;
  r.secure = secure;
  return r;
}

}  // namespace

WebServer::WebServer(TCommandPostWebModule& module, WebServerOptions options)
    : module_(module), options_(std::move(options)) {}

WebServer::~WebServer() { Stop(); }

void WebServer::Start() {
  if (!options_.certificate.empty() || !options_.key.empty()) {
    if (options_.certificate.empty() || options_.key.empty())
      throw std::runtime_error("HTTPS needs both WebCertificate and WebKey.");
    for (const auto& f : {options_.certificate, options_.key})
      if (!platform::FileExists(f)) throw std::runtime_error("File not found: " + f);
    auto ssl = std::make_unique<httplib::SSLServer>(options_.certificate.c_str(), options_.key.c_str());
    if (!ssl->is_valid()) throw std::runtime_error("Unable to load the certificate or key for HTTPS.");
    server_ = std::move(ssl);
    secure_ = true;
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  httplib::Server& s = *server_;
  const int threads = options_.threads;
  s.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<size_t>(threads)); };
  s.set_tcp_nodelay(true);
  // The library's default of 5 requests per connection costs a new connection every few requests.
  s.set_keep_alive_max_count(100000);
  s.set_keep_alive_timeout(options_.keepAliveSeconds);
  s.set_read_timeout(options_.readTimeoutSeconds);
  s.set_write_timeout(options_.readTimeoutSeconds);
  s.set_payload_max_length(kSoapMaxBody);
  s.set_default_headers({{"Server", kWebServerName}, {"X-Content-Type-Options", "nosniff"}});
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) res.set_content(res.status == 413 ? msgWebTooLarge : "Bad request.", "text/plain");
  });
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    WebResponse out = module_.Handle(ToWebRequest(req, secure_, options_.address + ":" + std::to_string(port_)));
    res.status = out.status;
    for (const auto& [name, value] : out.headers) res.set_header(name, value);
    res.set_content(std::move(out.body), out.contentType);
  };
  s.Get(".*", handler);
  s.Post(".*", handler);

  errno = 0;
  int port = options_.port == 0 ? s.bind_to_any_port(options_.address)
                                : (s.bind_to_port(options_.address, options_.port) ? options_.port : -1);
  if (port <= 0) {
    std::string why = errno ? std::string(": ") + std::strerror(errno) : std::string();
    throw std::runtime_error("Unable to listen for the web interface on " + options_.address + ":" +
                             std::to_string(options_.port) + why + ".");
  }
  port_ = static_cast<uint16_t>(port);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The library's stop() does nothing until the server runs: wait for that, so a stop signal that
  // arrives at once cannot leave the thread serving forever.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void WebServer::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace rp
