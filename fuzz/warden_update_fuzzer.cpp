// wardencfg's signed update information (cbversion.txt): the input is the document a web host in
// this process serves, signed with a key the program trusts (or, for an even first byte, with
// another key), and an automatic update runs against it with every question answered Yes: the
// signature check, the [files] names, the [check] versions, the [sha256] digests, the downloads
// and their placement. "@HOST@" in the input becomes the host's address; its "/files/NAME" serves
// a small library of this machine for every name. Other hosts are unreachable (a refusing proxy),
// so no input waits for the network.
#include <elf.h>
#include <httplib.h>

#include <filesystem>
#include <map>

#include "fuzz/fuzz_support.h"
#include "platform/file_io.h"
#include "shared/tests/client_http_server.h"
#include "wardencfg/update_verify.h"
#include "wardencfg/warden_config.h"

namespace {

using namespace rp::wardencfg;
namespace fs = std::filesystem;

// The served file of a name: an ELF shared object header for this machine, then the name.
std::string Library(const std::string& name) {
  std::string b(64, '\0');
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[EI_CLASS] = ELFCLASS64, b[EI_DATA] = ELFDATA2LSB;
  b[EI_VERSION] = 1;
  b[16] = ET_DYN;
  b[18] = static_cast<char>(EM_X86_64 & 0xFF);
  b[54] = sizeof(Elf64_Phdr);
  return b + name;
}

struct World {
  rp::testing::LobbyServer web;
  std::string keys, host, document, signature;

  World() {
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    ::setenv("no_proxy", "127.0.0.1", 1);
    keys = rp::fuzz::WorkDir() + "/keys/";
    fs::create_directories(keys);
    MakeSigningKey(keys + "world.pem", keys + "world.keys");
    MakeSigningKey(keys + "other.pem", keys + "other.keys");
    host = web.Url("").substr(std::string("http://").size());
    web.Server().Get("/_zarnpad/cbversion.txt",
                     [this](const httplib::Request&, httplib::Response& r) { r.set_content(document, "text/plain"); });
    web.Server().Get("/_zarnpad/cbversion.txt.sig",
                     [this](const httplib::Request&, httplib::Response& r) { r.set_content(signature, "text/plain"); });
    web.Server().Get(R"(/files/([^?]+))", [](const httplib::Request& req, httplib::Response& r) {
      r.set_content(Library(req.matches[1]), "application/octet-stream");
    });
  }
};

std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(folder)) files[e.path().filename().string()] = rp::platform::ReadFileBytes(e.path());
  return files;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  rp::fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  std::string doc(in.Rest());
  for (size_t at; (at = doc.find("@HOST@")) != std::string::npos;) doc.replace(at, 6, world.host);
  world.document = doc;
  world.signature = SignData(doc, world.keys + ((mode & 1) ? "world.pem" : "other.pem"));

  const std::string folder = rp::fuzz::WorkDir() + "/program/";
  std::error_code ec;
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  rp::platform::WriteFileAtomic(folder + "linkwire.so", "stub library", 0755);
  rp::platform::WriteFileAtomic(folder + "corewire.so", "network library", 0755);
  const auto before = Snapshot(folder);

  TWardenSettings settings;
  settings.updateKeysFile = world.keys + "world.keys";
  TScriptedWardenPrompt prompt;
  prompt.answers = {true, true};
  TWardenConfig config(folder, settings, prompt);
  config.Model().serverIP = world.host;
  config.Model().located = true;
  config.maxDocumentBytes = 1 << 16;
  config.Run([&] { config.AutoUpdate((mode & 2) != 0); });

  if (prompt.busy != 0) __builtin_trap();
  const auto after = Snapshot(folder);
  // Signed by a key the program does not trust: nothing changes.
  if (!(mode & 1) && after != before) __builtin_trap();
  // (unless the document itself names such files).
  const bool namesTemporary = doc.find("_download") != std::string::npos || doc.find(".tmp") != std::string::npos;
  for (const auto& [name, bytes] : after) {
    // No download is left half done, and only plain names are written.
    if (!namesTemporary && (name.find("_download") != std::string::npos || name.find(".tmp") != std::string::npos))
      __builtin_trap();
    if (!before.count(name) && name != "cbversion.txt" && !IsPlainFileName(name)) __builtin_trap();
  }
  // Nothing is written beside the program folder.
  for (const auto& e : fs::directory_iterator(rp::fuzz::WorkDir()))
    if (e.path().filename() != "program" && e.path().filename() != "keys" && e.path().filename() != "home" &&
        e.path().filename() != "runtime")
      __builtin_trap();
  return 0;
}
