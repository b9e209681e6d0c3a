// The update flow against a web host in the test process: the locator, the signed update
// information, the offer, the beta address, verified downloads and every refusal.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <elf.h>
#include <mutex>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "shared/tests/client_http_server.h"
#include "wardencfg/tests/warden_test_support.h"
#include "wardencfg/update_verify.h"
#include "wardencfg/warden_config.h"

namespace rp::wardencfg {
namespace {

using testing::MakeProgramFolder;
using testing::Snapshot;

// A small ELF shared object header for this machine, then a payload.
std::string FakeLibrary(const std::string& payload) {
  // This is a 64-byte ELF64 little-endian header, version 1, with e_type ET_DYN at offset 16 and
  // the low byte of EM_X86_64 as e_machine at offset 18. Offset 54 is e_phentsize. Any payload
  // follows the header.
  std::string b(64, '\0');
  b[0] = 0x7F, b[1] = 'E', b[2] = 'L', b[3] = 'F', b[EI_CLASS] = ELFCLASS64, b[EI_DATA] = ELFDATA2LSB;
  b[EI_VERSION] = 1;
  b[16] = ET_DYN;
  b[18] = static_cast<char>(EM_X86_64 & 0xFF);
  b[54] = sizeof(Elf64_Phdr);  // no program headers
  return b + payload;
}

// Two signing key pairs are made, but the client reads only world.keys, so anything signed with
// other.pem must fail. The locator host points back at this test's web server.
class WardenUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    keys = rp::testing::ScratchDir("keys") + "/";
    MakeSigningKey(keys + "world.pem", keys + "world.keys");
    MakeSigningKey(keys + "other.pem", keys + "other.keys");
    settings.locatorHost = "127.0.0.1:" + Port();
    settings.updateKeysFile = keys + "world.keys";
    files["linkwire.so"] = FakeLibrary("new stub");
    files["corewire.so"] = FakeLibrary("new network library");
    files["netbeta.so"] = FakeLibrary("beta stub");
    Serve();
  }

  std::string Port() { return web.Url("").substr(std::string("http://127.0.0.1:").size()); }

  // The update information for the files served, signed with the world's key.
  std::string Document(const std::string& release, const std::string& extraFiles = {}) {
    // The [check] section gives linkwire.so the release under test and corewire.so 9.9.9.9. The
    // [files] section gives addresses, corewire's with a query. [sha256] lists a digest for every
    // entry of files, netbeta.so included.
    std::string d = "[check]\r\nlinkwire.so=" + release + "\r\ncorewire.so=9.9.9.9\r\n\r\n[files]\r\n";
    d += "linkwire.so=" + web.Url("/files/linkwire.so") + "\r\n";
    d += "corewire.so=" + web.Url("/files/corewire.so?for=linkwire.so") + "\r\n" + extraFiles + "\r\n[sha256]\r\n";
    for (const auto& [name, bytes] : files) d += name + "=" + Sha256Hex(bytes) + "\r\n";
    return d;
  }
  // The document and its signature are swapped under the mutex, so a handler does not serve one
  // without the other.
  void Publish(const std::string& doc, const std::string& key = "world.pem") {
    std::lock_guard<std::mutex> lock(mutex);
    document = doc;
    signature = SignData(doc, keys + key);
  }

  void Serve() {
    // The locator answer points the client back at this same server, and each request counts in
    // locatorHits.
    web.Server().Get("/kestrava/rallydesk_where.xml", [this](const httplib::Request&, httplib::Response& r) {
      ++locatorHits;
      r.set_content("<?xml version=\"1.0\"?><where address=\"127.0.0.1:" + Port() + "\"/>", "text/xml");
    });
    web.Server().Get("/_zarnpad/cbversion.txt", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard<std::mutex> lock(mutex);
      r.set_content(document, "text/plain");
    });
    web.Server().Get("/_zarnpad/cbversion.txt.sig", [this](const httplib::Request&, httplib::Response& r) {
      std::lock_guard<std::mutex> lock(mutex);
      // An empty signature is served as a 404, which is the "unsigned" case.
      if (signature.empty()) r.status = 404;
      r.set_content(signature, "text/plain");
    });
    // The handler records each target with its query. It serves from served first, then from
    // files, and otherwise answers 404. Names compare exactly, case included, so "netbeta.SO"
    // needs its own entry in served.
    web.Server().Get(R"(/files/(.+))", [this](const httplib::Request& req, httplib::Response& r) {
      std::lock_guard<std::mutex> lock(mutex);
      fetched.push_back(req.target);
      std::string name = req.matches[1];
      const std::string* bytes = nullptr;
      if (auto it = served.find(name); it != served.end()) bytes = &it->second;
      else if (auto f = files.find(name); f != files.end()) bytes = &f->second;
      if (!bytes) {
        r.status = 404;
        return;
      }
      r.set_content(*bytes, "application/octet-stream");
    });
  }

  rp::testing::LobbyServer web;
  std::string keys;
  TWardenSettings settings;
  TScriptedWardenPrompt prompt;
  std::mutex mutex;
  std::string document, signature;
  std::map<std::string, std::string> files;   // what the digests say
  std::map<std::string, std::string> served;  // what is served instead, where it differs
  std::vector<std::string> fetched;
  std::atomic<int> locatorHits{0};
};

TEST_F(WardenUpdate, UpToDateOfferedDeclinedAndInstalled) {
  const std::string folder = MakeProgramFolder(testing::Stub::Real);  // 3.1.6.0
  TWardenConfig c(folder, settings, prompt);
  c.Model().serverIP = "will.be.located";

  Publish(Document("3.1.6.0"));
  c.AutoUpdate(false);
  EXPECT_EQ(prompt.messages, std::vector<std::string>{kUpToDate});
  EXPECT_EQ(c.Model().serverIP, "127.0.0.1:" + Port());
  EXPECT_EQ(platform::ReadFileBytes(folder + "cbversion.txt"), document);

  Publish(Document("3.2.0.0"));
  const auto before = Snapshot(folder);
  // No answer is queued, so the offer is answered No.
  c.AutoUpdate(false);  // answered No
  ASSERT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.questions[0],
            "Cheat Blocker v3.2.0.0 is available.\r\rThe download is typically about 250KB and the\ramount of time "
            "required for the download depends\ron your connection speed.\r\rDo you wish to download?");
  EXPECT_TRUE(fetched.empty());
  auto after = Snapshot(folder);
  EXPECT_EQ(after["cbversion.txt"], document);
  // The only change is the newly stored document; nothing was fetched or replaced.
  after["cbversion.txt"] = before.at("cbversion.txt");
  EXPECT_EQ(after, before);

  prompt.answers.push_back(true);
  c.AutoUpdate(false);
  EXPECT_EQ(prompt.messages.back(), kDownloaded);
  EXPECT_EQ(platform::ReadFileBytes(folder + "linkwire.so"), files["linkwire.so"]);
  EXPECT_EQ(platform::ReadFileBytes(folder + "corewire.so"), files["corewire.so"]);
  // No file with "_download" in its name remains after a completed download.
  for (const auto& [name, bytes] : Snapshot(folder)) EXPECT_EQ(name.find("_download"), std::string::npos) << name;
  // Three AutoUpdate calls on one TWardenConfig reach the locator once.
  EXPECT_EQ(locatorHits, 1);  // located once a run
  EXPECT_EQ(prompt.busy, 0);
  EXPECT_TRUE(prompt.errors.empty());
}

TEST_F(WardenUpdate, BetaModeOffersTheBetaAndFetchesItUnderItsOwnName) {
  const std::string folder = MakeProgramFolder();
  TWardenConfig c(folder, settings, prompt);
  // An address holding the stub's name twice, in another case; only the stub's own line changes.
  std::string doc = Document("1.0.0.0");
  const std::string line = "linkwire.so=" + web.Url("/files/linkwire.so");
  // The stub's address becomes LinkWire.SO with a name=linkwire.so query. In beta mode both
  // occurrences become netbeta, keeping their case, which is why served needs "netbeta.SO".
  doc.replace(doc.find(line), line.size(), "linkwire.so=" + web.Url("/files/LinkWire.SO?name=linkwire.so"));
  served["netbeta.SO"] = files["netbeta.so"];
  Publish(doc);
  prompt.answers.push_back(true);
  c.AutoUpdate(true);
  ASSERT_EQ(prompt.questions.size(), 1u);
  EXPECT_EQ(prompt.questions[0].rfind("Cheat Blocker BETA v9.9.9.9 is available.\r\r", 0), 0u);
  ASSERT_EQ(fetched.size(), 2u);
  // Exactly two fetches occur: the beta stub, then corewire with its address unchanged. The beta
  // bytes are saved under the stub's own name, linkwire.so.
  EXPECT_EQ(fetched[0], "/files/netbeta.SO?name=netbeta.so");
  EXPECT_EQ(fetched[1], "/files/corewire.so?for=linkwire.so");
  EXPECT_EQ(platform::ReadFileBytes(folder + "linkwire.so"), files["netbeta.so"]);
  EXPECT_EQ(prompt.messages.back(), kDownloaded);
}

TEST_F(WardenUpdate, WithoutAReadableStubTheReleaseIsOffered) {
  const std::string folder = MakeProgramFolder(testing::Stub::None);
  TWardenConfig c(folder, settings, prompt);
  Publish(Document("0.0.0.1"));
  c.AutoUpdate(false);
  EXPECT_EQ(prompt.questions.size(), 1u);
}

// Each case starts a new folder with an old cbversion.txt and answers Yes to the offer. It expects
// one error, no message and an unchanged folder. The only exception is the download cases, where
// the signed document was already stored.
TEST_F(WardenUpdate, EveryRefusalLeavesTheFolderAsItWas) {
  const std::string notVerified = kNotVerified;
  const std::string linkwireTarget = std::string(kUnableToDownloadFile) + "%F%linkwire.so\r\n\r\n";
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string error;  // %F% is the program's folder
    bool documentStored;
  } cases[] = {
      {"unsigned", [&] { Publish(Document("9.0.0.0")), signature.clear(); }, notVerified, false},
      {"signed by another key", [&] { Publish(Document("9.0.0.0"), "other.pem"); }, notVerified, false},
      {"changed after signing",
       [&] {
         Publish(Document("9.0.0.0"));
         // The text grows after signing, so the stored signature no longer matches the served
         // document.
         document += "x=1\r\n";
       },
       notVerified, false},
      {"signature not Base64", [&] { Publish(Document("9.0.0.0")), signature = "not a signature"; }, notVerified, false},
      {"a name with a folder",
       [&] { Publish(Document("9.0.0.0", "../escape.so=" + web.Url("/files/linkwire.so") + "\r\n")); },
       "The update information names a file that is not a plain file name: \"../escape.so=" +
           web.Url("/files/linkwire.so") + "\". Nothing was downloaded.",
       false},
      {"tampered stub",
       [&] {
         Publish(Document("9.0.0.0"));
         served["linkwire.so"] = FakeLibrary("evil stub");
       },
       linkwireTarget + "The file does not match its SHA-256 digest in the update information.", true},
      {"no digest",
       [&] {
         std::string d = Document("9.0.0.0");
         // This erases from the linkwire.so digest line to the end. That removes the linkwire.so
         // and netbeta.so digests and keeps corewire.so's, which comes first in the map.
         d.erase(d.find("linkwire.so=", d.find("[sha256]")));
         Publish(d);
       },
       linkwireTarget + "The update information gives no SHA-256 digest for linkwire.so.", true},
      {"not a library",
       [&] {
         // A shell script is not a shared library for this machine, so it fails the loadable
         // library check.
         files["linkwire.so"] = "#!/bin/sh\necho not a library\n";
         Publish(Document("9.0.0.0"));
       },
       linkwireTarget + "The file is not a shared library for this machine.", true},
      {"second file missing",
       [&] {
         // Without corewire.so there is no digest and the handler answers 404. linkwire.so is
         // fetched first and passes, yet the folder still matches its snapshot, so no file is
         // placed until every file has passed.
         files.erase("corewire.so");
         Publish(Document("9.0.0.0"));
       },
       std::string(kUnableToDownloadFile) + "%F%corewire.so\r\n\r\nHTTP status 404 from " +
           web.Url("/files/corewire.so?for=linkwire.so"),
       true},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string folder = MakeProgramFolder();
    platform::WriteFileAtomic(folder + "cbversion.txt", "[check]\r\nlinkwire.so=1.0\r\n");
    // Earlier cases change files, so the default bytes are restored before each arrange.
    files["linkwire.so"] = FakeLibrary("new stub");
    files["corewire.so"] = FakeLibrary("new network library");
    served.clear();
    k.arrange();
    const auto before = Snapshot(folder);
    TScriptedWardenPrompt p;
    p.answers.push_back(true);
    TWardenConfig c(folder, settings, p);
    EXPECT_FALSE(c.Run([&] { c.AutoUpdate(false); }));
    ASSERT_EQ(p.errors.size(), 1u);
    std::string expected = k.error;
    // %F% becomes the program folder, which the error text puts before the file name.
    if (size_t at = expected.find("%F%"); at != std::string::npos) expected.replace(at, 3, folder);
    EXPECT_EQ(p.errors[0], expected);
    EXPECT_EQ(p.messages.size(), 0u);
    EXPECT_EQ(p.busy, 0);
    auto after = Snapshot(folder);
    if (k.documentStored) {
      EXPECT_EQ(after["cbversion.txt"], document);
      after["cbversion.txt"] = before.at("cbversion.txt");
    }
    EXPECT_EQ(after, before);
  }
}

TEST_F(WardenUpdate, AFileLargerThanTheBoundIsRefused) {
  const std::string folder = MakeProgramFolder(testing::Stub::None);
  TWardenConfig c(folder, settings, prompt);
  // FakeLibrary is at least 64 bytes, so a 32-byte bound refuses the first file. Nothing is
  // written to the folder.
  c.maxFileBytes = 32;
  Publish(Document("9.0.0.0"));
  prompt.answers.push_back(true);
  EXPECT_FALSE(c.Run([&] { c.AutoUpdate(false); }));
  ASSERT_EQ(prompt.errors.size(), 1u);
  EXPECT_EQ(prompt.errors[0], std::string(kUnableToDownloadFile) + folder +
                                  "linkwire.so\r\n\r\nThe answer is larger than 32 bytes.");
  EXPECT_FALSE(platform::FileExists(folder + "linkwire.so"));
}

TEST_F(WardenUpdate, LookupFetchesTheLocatorOnceARun) {
  TWardenConfig c(MakeProgramFolder(testing::Stub::None), settings, prompt);
  // The second lookup reuses the address found by the first and still reports kServerLocated.
  c.ServerLookup();
  c.ServerLookup();
  EXPECT_EQ(locatorHits, 1);
  EXPECT_EQ(prompt.messages, (std::vector<std::string>{kServerLocated, kServerLocated}));
  EXPECT_TRUE(c.Model().located);
  EXPECT_EQ(c.Model().serverIP, "127.0.0.1:" + Port());
  // LocateServer returns the typed address without asking the locator again.
  c.Model().serverIP = "typed.example";  // a manual edit keeps the mark
  EXPECT_EQ(c.LocateServer(), "typed.example");
  EXPECT_EQ(prompt.busy, 0);
}

// A non-200 status gives kUnableToLocate. A wrong element, a missing attribute or an invalid
// address gives kLocationIncorrect. An unexpected 200 body is shown as the error, cut to its first
// 1000 characters. In every case located stays false and serverIP keeps its value.
TEST(WardenLocator, RefusedLocatorDocuments) {
  const std::string longBody = "Service unavailable " + std::string(1500, 'x');
  struct Case {
    int status;
    std::string body, error;
  } cases[] = {
      {404, "<where address=\"1.2.3.4\"/>", kUnableToLocate},
      {200, "<here address=\"1.2.3.4\"/>", kLocationIncorrect},
      {200, "<where/>", kLocationIncorrect},
      {200, "<where address=\"1.2.3.4; rm\"/>", kLocationIncorrect},
      {200, longBody, longBody.substr(0, 1000)},
  };
  rp::testing::LobbyServer web;
  size_t current = 0;
  web.Server().Get("/kestrava/rallydesk_where.xml", [&](const httplib::Request&, httplib::Response& r) {
    r.status = cases[current].status;
    r.set_content(cases[current].body, "text/xml");
  });
  TWardenSettings settings;
  settings.locatorHost = web.Url("").substr(7);
  for (current = 0; current < std::size(cases); ++current) {
    TScriptedWardenPrompt prompt;
    TWardenConfig c(rp::testing::ScratchDir("loc"), settings, prompt);
    c.Model().serverIP = "1.1.1.1";
    EXPECT_FALSE(c.Run([&] { c.ServerLookup(); }));
    ASSERT_EQ(prompt.errors.size(), 1u);
    EXPECT_EQ(prompt.errors[0], cases[current].error);
    EXPECT_FALSE(c.Model().located);
    EXPECT_EQ(c.Model().serverIP, "1.1.1.1");
    EXPECT_EQ(prompt.busy, 0);
  }
}

TEST(WardenSignatures, KeysFilesAndSignatures) {
  const std::string dir = rp::testing::ScratchDir("sig") + "/";
  MakeSigningKey(dir + "a.pem", dir + "a.keys");
  MakeSigningKey(dir + "b.pem", dir + "b.keys");
  platform::WriteFileAtomic(dir + "mixed.keys", "# comment\r\n\r\nnot base64!\r\n" +
                                                     platform::ReadFileBytes(dir + "b.keys"));
  // The missing file, the comment line, the blank line and the non-Base64 line are all skipped.
  // That leaves one key from a.keys and one from b.keys.
  const auto keys = ReadPublicKeys({dir + "missing.keys", dir + "a.keys", dir + "mixed.keys"});
  ASSERT_EQ(keys.size(), 2u);
  const std::string data = "[check]\r\nlinkwire.so=1.0\r\n";
  EXPECT_TRUE(VerifySignature(data, SignData(data, dir + "a.pem"), keys));
  // A trailing CRLF after the signature is accepted. One added byte of data, an empty key list or
  // an empty signature fails.
  EXPECT_TRUE(VerifySignature(data, SignData(data, dir + "b.pem") + "\r\n", keys));
  EXPECT_FALSE(VerifySignature(data + " ", SignData(data, dir + "a.pem"), keys));
  EXPECT_FALSE(VerifySignature(data, SignData(data, dir + "a.pem"), {}));
  EXPECT_FALSE(VerifySignature(data, "", keys));
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  std::string decoded;
  EXPECT_TRUE(DecodeBase64("YWJjZA==", decoded));
  EXPECT_EQ(decoded, "abcd");
  // Padding in the middle of Base64 text is refused.
  EXPECT_FALSE(DecodeBase64("YW=jZA==", decoded));
  EXPECT_TRUE(IsLoadableLibrary(platform::ReadFileBytes(rp::testing::BinDir() + "/corewire.so")));
  EXPECT_FALSE(IsLoadableLibrary(platform::ReadFileBytes("/bin/sh")));
}

}  // namespace
}  // namespace rp::wardencfg
