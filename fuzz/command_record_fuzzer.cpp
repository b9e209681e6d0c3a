// Command records: the bytes of one connection streamed to a running command server on loopback.
// An odd first byte logs in as an administrator first, so the commands behind the level check
// are reached too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "commandpost/command_post.h"
#include "commandpost/command_server.h"
#include "commandpost/password_hash.h"
#include "fuzz/fuzz_support.h"
#include "platform/file_io.h"
#include "shared/unitCommandTypes.h"

namespace {

struct World {
  std::unique_ptr<rp::CommandPost> post;
  std::unique_ptr<rp::CommandServer> server;
  std::string iniText;

  World() {
    rp::CommandPostOptions o;
    o.directory = rp::fuzz::WorkDir();
    iniText = "[Users]\r\nadmin=" + rp::HashPassword("pw", 1) + ",21\r\nview=" + rp::HashPassword("pw", 1) + ",0\r\n";
    rp::platform::WriteFileAtomic(o.directory + "/commandpost.ini", iniText);
    post = std::make_unique<rp::CommandPost>(o);
    rp::CommandServerOptions so;
    so.address = "127.0.0.1";
    so.port = 0;
    so.idleWaitMs = 20;
    so.maxExtendedLength = 4096;
    server = std::make_unique<rp::CommandServer>(*post, so);
    server->Start();
  }
};

std::string Login() {
  rp::TCommandRequest r = rp::NewRequest(rp::cmdLogin);
  rp::SetRequestText(r, 8, 32, "admin");
  rp::SetRequestText(r, 40, 32, "pw");
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  rp::fuzz::Input in(data, size);
  std::string bytes = (in.Byte() & 1) ? Login() : std::string();
  bytes += in.Rest();
  // The users stay as they were: a deleted or changed administrator would end the deep runs.
  if (rp::platform::ReadFileBytes(world.post->IniPath()) != world.iniText)
    rp::platform::WriteFileAtomic(world.post->IniPath(), world.iniText);

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(world.server->Port());
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    char buf[4096];
    pollfd p{fd, POLLIN, 0};
    while (::poll(&p, 1, 2000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }
  ::close(fd);
  return 0;
}
