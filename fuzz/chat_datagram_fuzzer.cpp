// Chat datagrams: decoded and encoded again, then sent to a running chat server on loopback (up
// to four datagrams per input, split at the marker below) so its request handling sees them.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>

#include "fuzz/fuzz_support.h"
#include "parley/chat_datagram.h"
#include "parley/unitChatServer.h"

namespace {

constexpr std::string_view kSplit("\0\0\xFF\xFF", 4);

struct World {
  std::unique_ptr<rp::TChatServer> server;
  int fd = -1;
  sockaddr_in to{};

  World() {
    const std::string dir = rp::fuzz::WorkDir();
    const std::string ini = rp::fuzz::WriteScratch(
        "parley.ini",
        "[Chat]\r\nListenPort=0\r\nAdminPassword=sesame\r\nPublishedName=Fuzz\r\nChannelCount=2\r\n"
        "Channel1=Games\r\nChannel2=Secret,pw\r\n");
    rp::ChatServerOptions options;
    options.programPath = dir + "/parley";
    options.version = "1.0.0.0";
    server = std::make_unique<rp::TChatServer>(ini, options);
    server->Start();
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(server->Instances().at(0)->BoundPort());
  }
  // Waits briefly for the server's answers, so it keeps pace with the fuzzer.
  void Drain(int waitMs) {
    char buf[70000];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, waitMs) > 0) {
      if (::recv(fd, buf, sizeof buf, 0) < 0) break;
      waitMs = 0;
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int n = 0; n < 4 && !rest.empty(); ++n) {
    size_t cut = rest.find(kSplit);
    std::string_view datagram = rest.substr(0, cut);
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + kSplit.size());
    if (auto d = rp::DecodeChatDatagram(datagram)) {
      auto again = rp::DecodeChatDatagram(rp::EncodeChatDatagram(*d));
      if (!again || again->kind != d->kind || again->userId != d->userId) __builtin_trap();
    }
    ::sendto(world.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&world.to), sizeof world.to);
    world.Drain(1);
  }
  return 0;
}
