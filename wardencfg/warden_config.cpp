/*
 * Holds the configurator's model and carries out each operation the window forwards. These include
 * reading and writing each game's settings file, copying the stub libraries and settings into game
 * folders, locating the world server, checking, verifying and downloading updates, and the
 * connection test. Start must run first: it fills the game folders, creates missing settings
 * files, then loads them and the DEM fields into model_. Operations throw EWardenError on bad
 * input or failure; Run turns any exception into an error box, and TBusyScope holds the wait
 * cursor around slow parts.
 */
#include "wardencfg/warden_config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/library.h"
#include "platform/net.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/compVtlVersionInfo.h"
#include "shared/http_get.h"
#include "shared/unitStubFiles.h"
#include "shared/unitZarnToolsBasic.h"
#include "shared/xml_document.h"
#include "wardencfg/connection_test.h"
#include "wardencfg/update_verify.h"

namespace rp::wardencfg {

using platform::IniFile;
using platform::Trim;

namespace {

constexpr const char* kHost = "Host";
constexpr const char* kUpdateInfoName = "cbversion.txt";

std::string StubName() { return platform::LibraryFileName("linkwire.dll"); }
std::string NetworkLibraryName() { return platform::LibraryFileName("corewire.dll"); }

std::string BoolText(bool b) { return b ? "1" : "0"; }

// The file name at the end of an address, without query or fragment.
std::string UrlFileName(const std::string& url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Every occurrence of the stub's name in the address, in any case, becomes "netbeta" with the
// extension as it stood.
std::string BetaAddress(const std::string& url) {
  // Hits are found in a lower-cased copy and the pieces are copied from url at the same offsets,
  // so for a stub named base.ext, ".../BASE.EXT" becomes ".../netbeta.EXT".
  const std::string stub = StubName();
  const std::string base = stub.substr(0, stub.rfind('.'));
  const std::string lower = platform::LowerCase(url);
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = lower.find(stub, at)) != std::string::npos; at = hit + stub.size())
    out += url.substr(at, hit - at) + "netbeta" + url.substr(hit + base.size(), stub.size() - base.size());
  return out + url.substr(at);
}

bool IsLibraryName(const std::string& name) {
  // At least one character must come before ".so", and case is ignored.
  return name.size() > 3 && platform::SameText(name.substr(name.size() - 3), ".so");
}

std::string QuestionText(bool beta, const std::string& version) {
  return std::string(beta ? "Cheat Blocker BETA v" : "Cheat Blocker v") + version +
         " is available.\r\rThe download is typically about 250KB and the\ramount of time required for the "
         "download depends\ron your connection speed.\r\rDo you wish to download?";
}

}  // namespace

// --- Rules without state -------------------------------------------------------------------------

std::string BrowseFilter(int32_t index) {
  // The name without its extension, a '|', then the full name: "game.exe" gives "game|game.exe",
  // which SetUpFileDialog splits back apart; a name without a dot appears on both sides.
  std::string name = kGames[index].browseDefault;
  return name.substr(0, name.rfind('.')) + "|" + name;
}

int32_t GameOfWord(const std::string& word) {
  // Matching ignores case; -1 means the word names no game.
  for (int32_t i = 0; i < kGameCount; ++i)
    if (platform::SameText(word, kGames[i].word)) return i;
  return -1;
}

TCommandLine ParseCommandLine(const std::vector<std::string>& words) {
  TCommandLine c;
  // Later words win: with two game words the last is kept, and "enable" anywhere sets the flag.
  for (const auto& w : words) {
    if (GameOfWord(w) >= 0) c.game = GameOfWord(w);
    if (platform::SameText(w, "enable")) c.enable = true;
  }
  return c;
}

bool IsNewerVersion(const std::string& local, const std::string& remote) {
  auto numbers = [](std::string text) {
    std::vector<int32_t> list;
    // Dots become commas so "1.2.3" and "1,2,3" split alike; a part that is not a number counts as
    // 0.
    if (text.empty()) return list;
    for (char& c : text)
      if (c == '.') c = ',';
    size_t at = 0;
    for (;;) {
      size_t comma = text.find(',', at);
      list.push_back(platform::StrToIntDef(Trim(text.substr(at, comma - at)), 0));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    return list;
  };
  const auto l = numbers(local), r = numbers(remote);
  // Only lists of equal length compare, so "1.2" against "1.2.1" is never newer. The first
  // differing part decides: "1.2.3" to "1.3.0" is newer, and equal versions are not.
  if (l.empty() || r.empty() || l.size() != r.size()) return false;
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i] != r[i]) return r[i] > l[i];
  return false;
}

bool IsServerAddress(const std::string& text) {
  std::string host = text;
  // Everything after the first ':' is the port and must be 1 to 5 digits in 1..65535, so "host:",
  // "host:0" and a second colon all fail.
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    host = text.substr(0, colon);
    std::string port = text.substr(colon + 1);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    int value = std::stoi(port);
    if (value < 1 || value > 65535) return false;
  }
  uint32_t address = 0;
  // A dotted IPv4 address passes at once. Otherwise the name may be at most 253 characters, and
  // each dot-separated label must be 1 to 63 letters, digits or hyphens, not starting or ending
  // with '-'; a trailing dot leaves an empty label and fails.
  if (platform::ParseIPv4(host, address)) return true;
  if (host.empty() || host.size() > 253) return false;
  size_t at = 0;
  for (;;) {
    size_t dot = host.find('.', at);
    std::string label = host.substr(at, dot - at);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (unsigned char c : label)
      if (!std::isalnum(c) && c != '-') return false;
    if (dot == std::string::npos) return true;
    at = dot + 1;
  }
}

// Cuts at the first ':'; text without one comes back whole.
std::string ServerHostPart(const std::string& text) { return text.substr(0, text.find(':')); }

std::string FindFileNoCase(const std::string& folder, const std::string& name) {
  std::error_code ec;
  // A folder that cannot be opened ends the loop at once and returns "", the same as not found.
  // The first case-insensitive match that is a regular file wins.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (platform::SameText(entry.path().filename().string(), name) && entry.is_regular_file(ec))
      return entry.path().string();
  }
  return {};
}

// --- TWardenConfig -------------------------------------------------------------------------------

TWardenConfig::TWardenConfig(std::string folder, TWardenSettings settings, IWardenPrompt& prompt)
    : folder_(platform::IncludeTrailingDelimiter(folder)), settings_(std::move(settings)), prompt_(prompt) {
  // The server fields hold the settings' defaults until Start loads the files.
  model_.serverIP = settings_.defaultServer;
  model_.demServer = settings_.defaultDemServer;
}

// Only std::exception types are caught; their text goes to the error box, and the result tells the
// caller whether the operation completed.
bool TWardenConfig::Run(const std::function<void()>& operation) {
  try {
    operation();
    return true;
  } catch (const std::exception& e) {
    prompt_.Error(e.what());
    return false;
  }
}

std::string TWardenConfig::SettingsPath(int32_t index) const { return folder_ + kGames[index].settingsFile; }

// A copy in folder_ is preferred, then one FindStubFile finds. With neither, the folder_ path is
// still returned, so callers get a path to fail on.
std::string TWardenConfig::StubSource(const std::string& fileName) const {
  if (platform::FileExists(folder_ + fileName)) return folder_ + fileName;
  std::string suite = FindStubFile(fileName);
  return suite.empty() ? folder_ + fileName : suite;
}

// Files are created before they are loaded so every load finds one, and the DEM fields are read
// after the per-game loads.
void TWardenConfig::Start() {
  LoadGameFolders();
  for (int32_t i = 0; i < kGameCount; ++i) EnsureGameIni(i);
  for (int32_t i = 0; i < kGameCount; ++i) LoadGameIni(i);
  ShowStubVersion();
  LoadDemSettings();
}

void TWardenConfig::LoadGameFolders() {
  for (int32_t i = 0; i < kGameCount; ++i) {
    // The install-folder cache is cleared before every lookup and once more afterwards.
    ResetInstallDirCache();
    try {
      std::string dir = GameInstallDir(i);
      // A found folder gets a trailing delimiter; a lookup that throws leaves the folder empty,
      // which ApplyGame later reports.
      model_.games[i].folder = dir.empty() ? dir : platform::IncludeTrailingDelimiter(dir);
    } catch (const std::exception&) {
      model_.games[i].folder.clear();
    }
  }
  ResetInstallDirCache();
}

void TWardenConfig::EnsureGameIni(int32_t index) {
  const std::string path = SettingsPath(index);
  // An existing file is never overwritten; a new one holds the defaults, with DEM enabled on port
  // 5035.
  if (platform::FileExists(path)) return;
  platform::WriteFileAtomic(path, platform::JoinLinesCrLf({"[Host]", "Server=" + settings_.defaultServer,
                                                           "SquadCode=0", "AcpEnabled=0", "AllowResetGames=0",
                                                           "DEM.Enabled=1", "DEM.Server=" + settings_.defaultDemServer,
                                                           "DEM.Port=5035"}));
}

void TWardenConfig::LoadGameIni(int32_t index) {
  IniFile ini(SettingsPath(index));
  std::string server = ini.ReadString(kHost, "Server", settings_.defaultServer);
  // A server equal to the retired address is replaced by the default as it is read.
  if (server == settings_.retiredServer) server = settings_.defaultServer;
  model_.serverIP = server;  // every game writes the one field: the last one read stays
  TGamePage& page = model_.games[index];
  page.squadCode = std::to_string(ini.ReadInteger(kHost, "SquadCode", 0));
  page.authCode = ini.ReadString(kHost, "AuthCode", "");
  // Only the value 1 counts as enabled; any other number reads as off.
  page.serverEnabled = ini.ReadInteger(kHost, "AcpEnabled", 0) == 1;
  page.resetGames = ini.ReadInteger(kHost, "AllowResetGames", 0) == 1;
}

void TWardenConfig::LoadDemSettings() {
  // The DEM fields are read from the first game's file only, while ApplyGame writes them to the
  // applied game's file and UpdateConfig to every game's file.
  IniFile ini(SettingsPath(0));
  model_.demEnabled = ini.ReadInteger(kHost, "DEM.Enabled", 1) == 1;
  model_.demServer = ini.ReadString(kHost, "DEM.Server", settings_.defaultDemServer);
  model_.demPort = ini.ReadString(kHost, "DEM.Port", "5035");
}

void TWardenConfig::ShowStubVersion() {
  try {
    TVtlVersionInfo info;
    info.SetFileName(StubSource(StubName()));
    model_.fileVersion = info.StringValue("FileVersion");
  } catch (const std::exception&) {
    // left as it was
  }
}

void TWardenConfig::BrowseForFolder(int32_t index) {
  TGamePage& page = model_.games[index];
  // The dialog starts at the saved folder or, when there is none, at the game's default executable
  // name. The chosen file's folder becomes the game folder and is stored as its install folder.
  TFileChoice choice{"Select Game Location", page.folder.empty() ? kGames[index].browseDefault : page.folder,
                     BrowseFilter(index), ".exe"};
  std::string path;
  if (!prompt_.ChooseFile(choice, path)) return;
  page.folder = platform::DirectoryOf(path);
  SetGameInstallDir(index, page.folder);
}

void TWardenConfig::CheckServerField() const {
  const std::string server = Trim(model_.serverIP);
  if (!IsServerAddress(server))
    throw EWardenError("The Zarn World Server IP \"" + server +
                       "\" is not a host name or IPv4 address with an optional \":port\".");
}

void TWardenConfig::ApplyGame(int32_t index) {
  const TGamePage& page = model_.games[index];
  const std::string server = Trim(model_.serverIP);
  const std::string folder = Trim(page.folder);
  // Every check runs before any write: a folder, the game's executable in it in any case, a
  // non-negative integer squad code and a valid server. The first failure throws and nothing is
  // written.
  if (folder.empty()) throw EWardenError(kSpecifyLocation);
  if (FindFileNoCase(folder, kGames[index].executable).empty()) throw EWardenError(kGames[index].missingMessage);
  int32_t squad = 0;
  if (!platform::TryStrToInt(Trim(page.squadCode), squad) || squad < 0) throw EWardenError(kSquadCodeError);
  CheckServerField();

  IniFile ini(SettingsPath(index));
  // The squad code is written from its parsed value, so " 007" is stored as "7"; server and auth
  // code are written trimmed.
  ini.WriteString(kHost, "Server", server);
  ini.WriteString(kHost, "SquadCode", std::to_string(squad));
  ini.WriteString(kHost, "AcpEnabled", BoolText(page.serverEnabled));
  // AcpOldEnabled is written as 0 for every game, not only the first.
  ini.WriteString(kHost, "AcpOldEnabled", "0");
  ini.WriteString(kHost, "AuthCode", Trim(page.authCode));
  ini.WriteString(kHost, "AllowResetGames", BoolText(page.resetGames));
  ini.WriteString(kHost, "DEM.Enabled", BoolText(model_.demEnabled));
  ini.WriteString(kHost, "DEM.Server", model_.demServer);
  ini.WriteString(kHost, "DEM.Port", model_.demPort);

  // The settings file is written before the install, so the copy placed in the game folder carries
  // the new values.
  InstallGameFiles(index);
  prompt_.Message(std::string("Rallypoint World Patch Updated.\r\r") +
                  (page.serverEnabled ? "CB Server notification enabled.\r" : "CB Server notification disabled.\r") +
                  (index == 0 ? "OLD ACP disabled." : ""));
}

bool TWardenConfig::InstallGameFiles(int32_t index) {
  // The busy cursor is held for the copy. A game with no folder returns false without copying,
  // which InstallAll reports as not installed.
  TBusyScope busy(prompt_);
  const std::string folder = model_.games[index].folder;
  if (Trim(folder).empty()) return false;
  const std::string target = platform::IncludeTrailingDelimiter(folder);
  // Each file goes beside its target first and is renamed over it: a running game keeps the
  // library it has mapped instead of seeing it rewritten under it.
  // A Windows game under Wine loads the Windows builds of the stub, a native game the .so files.
  const bool windowsGame = IsWindowsGame(target, kGames[index].executable);
  const std::string network = StubFileName("corewire.dll", windowsGame);
  const std::string stub = StubFileName("linkwire.dll", windowsGame);
  // The settings file goes in as linkwire.ini. The network library and the stub come from folder_
  // or the stub suite, under the names that fit the game's build.
  const std::pair<std::string, std::string> copies[] = {
      {SettingsPath(index), "linkwire.ini"},
      {StubSource(network), network},
      {StubSource(stub), stub},
  };
  for (const auto& [source, name] : copies) {
    try {
      // Settings files get mode 0644 and libraries 0755. Any read or write failure becomes one
      // EWardenError carrying the cause, and files already copied stay in place.
      const unsigned mode = name == "linkwire.ini" ? 0644 : 0755;
      platform::WriteFileAtomic(target + name, platform::ReadFileBytes(source), mode);
    } catch (const std::exception& e) {
      throw EWardenError(kUnableToInstall + std::string(e.what()));
    }
  }
  return true;
}

void TWardenConfig::InstallAll() {
  std::string report = "Cheat Blocker installed.\r\n\r\n";
  // A failure in any game throws out of the loop, so the report appears only when every game was
  // installed or skipped.
  for (int32_t i = 0; i < kGameCount; ++i)
    report += std::string(kGames[i].reportLabel) + (InstallGameFiles(i) ? ": installed.\r\n" : ": NOT installed.\r\n");
  prompt_.Message(report);
}

void TWardenConfig::UpdateConfig() {
  // Only the three DEM keys are written, to every game's settings file; nothing is copied into
  // game folders.
  for (int32_t i = 0; i < kGameCount; ++i) {
    IniFile ini(SettingsPath(i));
    ini.WriteString(kHost, "DEM.Enabled", BoolText(model_.demEnabled));
    ini.WriteString(kHost, "DEM.Server", model_.demServer);
    ini.WriteString(kHost, "DEM.Port", model_.demPort);
  }
}

void TWardenConfig::RequireXml3() {
  // Returns at once when the HTTP client is available; otherwise the error names the web site from
  // the settings.
  if (HttpClientAvailable()) return;
  throw EWardenError(
      "This software requires Microsoft XML 3.0.\r\n\r\nThis Microsoft component is included in Windows XP,\r\n"
      "Internet Explorer 6, and as a separately available\r\ndownload.\r\n\r\nThe required file may be downloaded "
      "from the\r\nRallypoint web site.\r\n\r\n" +
      settings_.webSite + "\r\n");
}

std::string TWardenConfig::Get(const std::string& url, size_t bound, long& status, std::string& reason) const {
  THttpResponse r = HttpGet(url, bound);
  status = r.status;
  // Status 0 means the request itself failed, and its status text is the reason; otherwise the
  // reason names the status and the address. The body is returned either way, and callers check
  // status.
  reason = r.status == 0 ? r.statusText : "HTTP status " + std::to_string(r.status) + " from " + url;
  return r.body;
}

std::string TWardenConfig::LocateServer() {
  // After a successful lookup the stored address is reused without a request; a failed lookup
  // leaves located false, so the next call tries again.
  if (model_.located) return model_.serverIP;
  RequireXml3();
  long status = 0;
  std::string reason;
  const std::string body =
      Get("http://" + settings_.locatorHost + "/kestrava/rallydesk_where.xml", maxDocumentBytes, status, reason);
  if (status != 200) throw EWardenError(kUnableToLocate);
  TXmlDocument doc;
  // A body that does not parse as XML becomes the error text, cut to its first 1000 characters.
  if (!doc.LoadText(body) || !doc.Root()) throw EWardenError(body.substr(0, 1000));
  // The root must be named "where" and carry an address that passes IsServerAddress; only then are
  // serverIP and located set.
  if (NodeName(doc.Root()) != "where") throw EWardenError(kLocationIncorrect);
  const std::string address = GetAttr(doc.Root(), "address");
  if (!IsServerAddress(address)) throw EWardenError(kLocationIncorrect);
  model_.serverIP = address;
  model_.located = true;
  return model_.serverIP;
}

void TWardenConfig::ServerLookup() {
  {
    // The inner block ends the busy scope before the confirmation box is shown.
    TBusyScope busy(prompt_);
    LocateServer();
  }
  prompt_.Message(kServerLocated);
}

std::vector<std::string> TWardenConfig::KeyFiles() const {
  // The key file in folder_ comes first, then the settings' extra file when one is named;
  // ReadPublicKeys skips any that are missing.
  std::vector<std::string> files = {folder_ + "wardencfg.keys"};
  if (!settings_.updateKeysFile.empty()) files.push_back(settings_.updateKeysFile);
  return files;
}

std::string TWardenConfig::FetchUpdateInfo() {
  // The document and its detached ".sig" come from the server field's host. The signature is
  // checked over the exact downloaded bytes before any line handling, and a missing signature and
  // a failed check both throw the same error.
  CheckServerField();
  const std::string url = "http://" + Trim(model_.serverIP) + "/_zarnpad/" + kUpdateInfoName;
  long status = 0;
  std::string reason;
  const std::string body = Get(url, maxDocumentBytes, status, reason);
  if (status != 200) throw EWardenError(kUnableToDownloadInfo);
  const std::string signature = Get(url + ".sig", 4096, status, reason);
  if (status != 200 || !VerifySignature(body, signature, ReadPublicKeys(KeyFiles()))) throw EWardenError(kNotVerified);

  // Looked at through a file of its own first: the stored document is replaced only by one whose
  // file names are all plain.
  const std::string path = folder_ + kUpdateInfoName;
  const std::string temp = folder_ + "_cbversion.tmp";
  // The temporary copy is stored with CR LF line ends; every name in its [files] section must pass
  // IsPlainFileName, or the temporary file is removed and nothing is stored.
  platform::WriteFileAtomic(temp, platform::JoinLinesCrLf(platform::SplitLines(body)));
  for (const auto& line : IniFile(temp).ReadSectionValues("files")) {
    const std::string name = line.substr(0, line.find('='));
    if (!IsPlainFileName(name)) {
      ::unlink(temp.c_str());
      throw EWardenError("The update information names a file that is not a plain file name: \"" + line +
                         "\". Nothing was downloaded.");
    }
  }
  // rename replaces any earlier stored copy in one step; on failure the temporary file is removed
  // and the error names the path.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const std::string error = std::strerror(errno);
    ::unlink(temp.c_str());
    throw EWardenError("Unable to store " + path + ": " + error);
  }
  return path;
}

std::string TWardenConfig::CheckForUpdate(bool beta) {
  const std::string path = FetchUpdateInfo();
  // The [check] entry under the stub's name is the offered release, and an empty one returns "". A
  // beta offer is returned whenever it exists; a release only when IsNewerVersion finds it newer
  // than the local stub's FileVersion.
  const std::string release = IniFile(path).ReadString("check", StubName(), "");
  if (release.empty()) return {};
  if (beta) return path;
  try {
    TVtlVersionInfo info;
    info.SetFileName(StubSource(StubName()));
    const std::string local = info.StringValue("FileVersion");
    return IsNewerVersion(local, release) ? path : std::string();
  } catch (const std::exception&) {
    return path;  // no readable version: offered
  }
}

// Two busy phases with the question between them: first locate and check, then, after a yes,
// download every file and reread the stub version. An empty path means up to date.
void TWardenConfig::AutoUpdate(bool beta) {
  RequireXml3();
  std::string path;
  {
    TBusyScope busy(prompt_);
    LocateServer();
    path = CheckForUpdate(beta);
  }
  if (path.empty()) {
    prompt_.Message(kUpToDate);
    return;
  }
  IniFile info(path);
  // A beta offer is labelled with the network library's [check] version, a release with the
  // stub's.
  const std::string version = beta ? info.ReadString("check", NetworkLibraryName(), "")
                                   : info.ReadString("check", StubName(), "");
  if (!prompt_.YesNo(QuestionText(beta, version))) return;
  {
    TBusyScope busy(prompt_);
    DownloadAll(path, beta);
    ShowStubVersion();
  }
  prompt_.Message(kDownloaded);
}

void TWardenConfig::DownloadFile(TDownload& file, const std::string& digest) {
  long status = 0;
  std::string reason;
  // The download is limited to maxFileBytes. It must return status 200, have a digest, match that
  // digest after trimming in any case, and, for names ending in .so, be an ELF library for this
  // machine; only then is it written.
  const std::string bytes = Get(file.url, maxFileBytes, status, reason);
  if (status != 200) throw EWardenError(reason);
  if (digest.empty())
    throw EWardenError("The update information gives no SHA-256 digest for " + UrlFileName(file.url) + ".");
  if (!platform::SameText(Sha256Hex(bytes), Trim(digest)))
    throw EWardenError("The file does not match its SHA-256 digest in the update information.");
  if (IsLibraryName(file.name) && !IsLoadableLibrary(bytes))
    throw EWardenError("The file is not a shared library for this machine.");
  // The stream state after close also catches write and close failures; the mode set afterwards is
  // 0755 for libraries and 0644 otherwise.
  std::ofstream out(file.temp, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw EWardenError("Unable to write " + file.temp + ".");
  ::chmod(file.temp.c_str(), IsLibraryName(file.name) ? 0755 : 0644);
}

void TWardenConfig::DownloadAll(const std::string& infoPath, bool beta) {
  IniFile info(infoPath);
  std::vector<TDownload> files;
  // Each [files] line is name=address, and a line without '=' gets an empty address. In beta mode
  // the stub's address passes through BetaAddress. Temporary names follow list position: the third
  // file uses _download2.tmp.
  for (const auto& line : info.ReadSectionValues("files")) {
    size_t eq = line.find('=');
    TDownload d;
    d.name = line.substr(0, eq);
    d.url = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
    if (beta && d.name == StubName()) d.url = BetaAddress(d.url);
    d.target = folder_ + d.name;
    d.temp = folder_ + "_download" + std::to_string(files.size()) + ".tmp";
    files.push_back(d);
  }
  auto removeTemps = [&] {
    for (const auto& f : files) ::unlink(f.temp.c_str());
  };
  // Every file is fetched and checked before any is put in place.
  for (auto& f : files) {
    try {
      // The digest is looked up in [sha256] under the file name at the end of the address, not
      // under the entry's name.
      DownloadFile(f, info.ReadString("sha256", UrlFileName(f.url), ""));
    } catch (const std::exception& e) {
      removeTemps();
      throw EWardenError(kUnableToDownloadFile + f.target + "\r\n\r\n" + e.what());
    }
  }
  // Then renamed into place; a failed rename puts back the files already replaced.
  std::vector<std::string> backups(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    if (platform::FileExists(f.target)) {
      // The old target is kept through a hard link named _downloadN.old. If the link fails there
      // is no backup, and a rollback deletes that target instead.
      backups[i] = folder_ + "_download" + std::to_string(i) + ".old";
      ::unlink(backups[i].c_str());
      if (::link(f.target.c_str(), backups[i].c_str()) != 0) backups[i].clear();
    }
    // A failed rename undoes files 0..i-1: each one with a backup gets it back, and each one
    // without is removed. All temporaries and backups are then cleaned up before the throw.
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0) {
      const std::string error = std::strerror(errno);
      for (size_t j = 0; j < i; ++j) {
        if (!backups[j].empty())
          ::rename(backups[j].c_str(), files[j].target.c_str());
        else
          ::unlink(files[j].target.c_str());
      }
      removeTemps();
      for (const auto& b : backups)
        if (!b.empty()) ::unlink(b.c_str());
      throw EWardenError(kUnableToDownloadFile + f.target + "\r\n\r\n" + error);
    }
  }
  // Once every rename has succeeded, the backups are deleted.
  for (const auto& b : backups)
    if (!b.empty()) ::unlink(b.c_str());
}

std::string TWardenConfig::ConnectionTest() {
  // The machine identifier is read before the server check. The datagram goes to the server
  // field's host with any ":port" cut off, on the test port from the settings, and carries the
  // current time.
  const std::string id = MachineIdentifierText();
  CheckServerField();
  std::string result;
  {
    TBusyScope busy(prompt_);
    const std::string request = BuildTestRequest(id, std::time(nullptr));
    result = TestReplyText(ExchangeTestDatagram(ServerHostPart(Trim(model_.serverIP)),
                                                 static_cast<uint16_t>(settings_.testPort), request, testTimeoutMs));
  }
  // The reply text is shown and also returned.
  prompt_.Message(result);
  return result;
}

std::string TWardenConfig::HelpAddress() const {
  std::string address = "file://";
  // Every byte except letters, digits and "/-._~" is percent-encoded as two upper-case hex digits,
  // so a space becomes %20.
  for (unsigned char c : folder_ + "ReadmeCB.htm") {
    if (std::isalnum(c) || std::strchr("/-._~", c)) {
      address += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      address += hex;
    }
  }
  return address;
}

}  // namespace rp::wardencfg
