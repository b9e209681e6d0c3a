/*
 * Runs one campaign: a .cmp ini file in folder_ whose state is mirrored in view_, plus its map
 * files, packages and the game folders it watches. Setters write single keys, while map-list
 * changes and forced maps rewrite the file whole through EditIniWhole. Start must run first; it
 * creates the default campaign if needed, loads it and starts the monitors. A monitor's change
 * reaches OnMonitorChange on the main thread, which posts GameEnd. RunGameEnd captures the score
 * report and, in campaign mode for the campaign's own game, AdvanceCampaign moves Current, chooses
 * time of day and weather, patches the mission header, writes mainmap.bms and reloads. Callbacks
 * hold a weak pointer to alive_ so that they do nothing once the manager is gone.
 */
#include "kmxWarboard/unitCampaignManager.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "kmxWarboard/unitBMSFileObject.h"
#include "kmxWarboard/unitCampaignPackage.h"
#include "kmxWarboard/unitScoreProcessor.h"
#include "platform/file_io.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {

// GameEnd and StartFirst share this message.
const char* const kCampaignModeNeededText = "Campaign mode needs to be enabled first.";

namespace {

constexpr const char* kSection = "Campaign";
// Caps the Total read from a file, so a huge value cannot size the map list beyond 10000 entries.
constexpr int32_t kMaxMaps = 10000;
// AdvanceCampaign sets this bit in the type word only for time-of-day slot 0 and clears it
// otherwise. It sets kWeatherSetBit whenever weather is on.
constexpr uint32_t kNightBit = 0x100000;
constexpr uint32_t kWeatherSetBit = 0x8;

// Only '/' counts as a separator. A name containing '\' is returned whole and is then rejected by
// RequirePlain.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Numbered map keys are recognised with this. An empty key is not all digits.
bool AllDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A section's keys and values (values trimmed and freed of enclosing quotes), in file order.
std::vector<std::pair<std::string, std::string>> SectionValues(const platform::IniFile& ini, const std::string& section) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& line : ini.ReadSectionValues(section)) {
    size_t eq = line.find('=');
    // Lines without '=' are skipped. Duplicate keys are all kept in order, and Load uses the first
    // match while ExportPackage uses the last.
    if (eq == std::string::npos) continue;
    std::string value = platform::Trim(line.substr(eq + 1));
    // Quotes are removed only when both ends carry the same kind, so "'a" and "a'" stay as they
    // are.
    if (value.size() >= 2 && ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\'')))
      value = value.substr(1, value.size() - 2);
    out.emplace_back(platform::Trim(line.substr(0, eq)), value);
  }
  return out;
}

// One read-change-write of an ini file that replaces it whole, or leaves it as it was.
void EditIniWhole(const std::string& path, const std::function<void(platform::IniFile&)>& edit) {
  // The side file's name carries the process id. The edit works on this copy, and the real file is
  // replaced only after the edit returns, so an exception thrown inside edit leaves the original
  // untouched.
  const std::string copy = path + ".edit." + std::to_string(::getpid());
  // The destructor removes the copy on every exit, including a throw. It holds a reference to
  // copy, which was declared earlier and therefore outlives it.
  struct Remove {
    const std::string& p;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  } remove{copy};
  // A campaign file that does not exist yet starts out as an empty copy.
  platform::WriteFileAtomic(copy, platform::FileExists(path) ? platform::ReadFileBytes(path) : std::string());
  platform::IniFile ini(copy);
  edit(ini);
  // The result of the edit is taken from the copy file's bytes and written over the original in
  // one atomic step.
  platform::WriteFileAtomic(path, platform::ReadFileBytes(copy));
}

// The campaign file without our force flag, as packages carry it.
std::string WithoutForceFlag(const std::string& bytes) {
  std::vector<std::string> kept;
  std::string section;
  for (const auto& line : platform::SplitLines(bytes)) {
    std::string t = platform::Trim(line);
    // Tracks the current section from bracketed lines, so only ForceNext inside [Campaign] is
    // dropped (compared case-insensitively). A commented ";ForceNext=1" is kept.
    if (t.size() >= 2 && t[0] == '[' && t.find(']') != std::string::npos) section = platform::Trim(t.substr(1, t.find(']') - 1));
    size_t eq = t.find('=');
    if (platform::SameText(section, kSection) && eq != std::string::npos && t[0] != ';' &&
        platform::SameText(platform::Trim(t.substr(0, eq)), "ForceNext"))
      continue;
    kept.push_back(line);
  }
  std::string out = platform::JoinLinesCrLf(kept);
  // Keep the file's own ending: no line break added where it had none.
  if (!bytes.empty() && bytes.back() != '\n' && out.size() >= 2) out.resize(out.size() - 2);
  return out;
}

// Cuts a value at its first space or tab, so "day1.env comment" gives "day1.env".
std::string CutAtBlank(const std::string& s) {
  size_t p = s.find_first_of(" \t");
  return p == std::string::npos ? s : s.substr(0, p);
}

}  // namespace

// ---------------------------------------------------------------- host defaults

std::string ICampaignHost::GameFolder(int32_t game) {
  // Out-of-range games and any exception from GameInstallDir both give "". A trailing delimiter is
  // added so callers can append "scores.txt" or "mainmap.bms" directly.
  if (game < 0 || game >= kCampaignGames) return "";
  try {
    std::string dir = GameInstallDir(game);
    return dir.empty() ? dir : platform::IncludeTrailingDelimiter(dir);
  } catch (const std::exception&) {
    return "";
  }
}

std::tm ICampaignHost::LocalTime() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // Uses localtime_r, the reentrant POSIX form.
  localtime_r(&t, &tm);
  return tm;
}

int32_t ICampaignHost::Random(int32_t range) {
  // Range 0 or 1 always gives 0. Otherwise the result is uniform over 0..range-1, so Random(4)
  // gives 0 to 3.
  if (range <= 1) return 0;
  return std::uniform_int_distribution<int32_t>(0, range - 1)(random_);
}

void ICampaignHost::StartScoreProcessor(const std::string& folder) {
  // Errors from the processing thread reach the log with an "ERROR: " prefix.
  TStatsProcessThread::Create(folder, [this](const std::string& message) { Log("ERROR: " + message); });
}

// ---------------------------------------------------------------- the manager

TCampaignManager::TCampaignManager(std::string folder, ICampaignHost& host, ICampaignPrompt& prompt)
    : folder_(platform::IncludeTrailingDelimiter(folder)), host_(host), prompt_(prompt) {}

TCampaignManager::~TCampaignManager() {
  // alive_ is reset before the monitors stop, so any callback or posted task still queued sees an
  // expired weak pointer and returns without touching this object.
  alive_.reset();
  StopMonitors();
}

bool TCampaignManager::IsPlainFileName(const std::string& name) {
  // Rejects empty names, either slash, any "..", even inside "a..b.bms", and control characters
  // below 32.
  if (name.empty() || name.find_first_of("/\\") != std::string::npos || name.find("..") != std::string::npos)
    return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 32; });
}

void TCampaignManager::RequirePlain(const std::string& name, const std::string& what) const {
  if (!IsPlainFileName(name))
    throw ECampaignError("Invalid " + what + " name \"" + name + "\": a plain file name is needed.");
}

std::string TCampaignManager::MapPath(const std::string& name) const {
  // Only names that pass IsPlainFileName are joined to MapsFolder(); any other name throws
  // ECampaignError.
  RequirePlain(name, "map file");
  return MapsFolder() + name;
}

void TCampaignManager::Changed() {
  if (OnChanged) OnChanged();
}

// An empty default name falls back to kDefaultCampaignFile. A template is created only for a plain
// name that is missing; a name that is not plain reaches OpenDefault, which throws. Monitors start
// unless the stored mode is Disabled.
void TCampaignManager::Start() {
  int32_t enabled = 0;
  std::string def;
  host_.ReadSettings(enabled, def);
  if (def.empty()) def = kDefaultCampaignFile;
  if (IsPlainFileName(def) && !platform::FileExists(folder_ + def)) CreateFromTemplate(def, "My Campaign");
  OpenDefault();
  if (mode_ != TCampaignMode::Disabled) StartMonitors();
}

void TCampaignManager::OpenDefault() {
  int32_t enabled = 0;
  std::string def;
  host_.ReadSettings(enabled, def);
  // Setting 1 means StatsOnly, 2 means Campaign, and any other value means Disabled.
  mode_ = enabled == 1 ? TCampaignMode::StatsOnly : enabled == 2 ? TCampaignMode::Campaign : TCampaignMode::Disabled;
  if (def.empty()) def = kDefaultCampaignFile;
  RequirePlain(def, "campaign file");
  Load(def);
}

std::string TCampaignManager::TemplateText(const std::string& campaignName) {
  std::vector<std::string> l = {
      "[Campaign]",
      "CampaignName=" + campaignName,
      "BlueName=The Blue Guys",
      "RedName=The Red Guys",
      "TimeOfDay=0",
      "Current=0",
      "Total=0",
      "",
      "; Time of day: the day is cut into six slots of 4 hours each:",
      ";   0  10pm - 2am   night",
      ";   1   2am - 6am   dawn, dark",
      ";   2   6am - 10am  dawn, bright",
      ";   3  10am - 2pm   day, very bright",
      ";   4   2pm - 6pm   dusk, bright",
      ";   5   6pm - 10pm  dusk, dark",
      "; Each [tod:game:slot] section lists the choices for one game and slot, one a line:",
      ";   <somevalue>=<sky.tga>,<clouds.pcx>",
      "; (the games with environment files list <somevalue>=<file.env>). A value may be followed",
      "; by a blank and a comment. One choice is taken at random for every map.",
      "",
      "[tod:text]",
      "0=Night, 10pm - 2am",
      "1=Early Dawn, 2am - 6am",
      "2=Late Dawn, 6am - 10pm",
      "3=Daytime, 10pm - 2pm",
      "4=Early Dusk 2pm - 6pm",
      "5=Late Dusk 6pm - 10pm",
  };
  // Keys are numbered from 1 in value order. numbered("night", 1, 4) yields night1.env to
  // night4.env.
  auto section = [&](const std::string& name, const std::vector<std::string>& values) {
    l.push_back("");
    l.push_back("[" + name + "]");
    for (size_t i = 0; i < values.size(); ++i) l.push_back(std::to_string(i + 1) + "=" + values[i]);
  };
  auto numbered = [](const std::string& stem, int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back(stem + std::to_string(i) + ".env");
    return v;
  };
  section("tod:0:0", {"nitgrd01.tga,clouds05.pcx", "nitgrd02.tga,clouds07.pcx"});
  section("tod:0:1", {"snrgrd01.tga,clouds02.pcx", "snrgrd03.tga,clouds05.pcx", "snrgrd04.tga,clouds06.pcx"});
  section("tod:0:2", {"snrgrd02.tga,clouds04.pcx", "snrgrd05.tga,clouds07.pcx", "snrgrd06.tga,clouds08.pcx"});
  section("tod:0:3", {"skygrd01.tga,clouds01.pcx", "skygrd02.tga,clouds02.pcx", "skygrd03.tga,clouds04.pcx",
                      "skygrd04.tga,clouds05.pcx", "skygrd05.tga,clouds07.pcx"});
  section("tod:0:4", {"snsgrd01.tga,clouds08.pcx", "snsgrd02.tga,clouds08.pcx", "snsgrd04.tga,clouds05.pcx",
                      "snsgrd06.tga,clouds02.pcx", "snsgrd07.tga,clouds05.pcx", "snsgrd09.tga,clouds07.pcx"});
  section("tod:0:5", {"snsgrd03.tga,clouds06.pcx", "snsgrd05.tga,clouds04.pcx", "snsgrd08.tga,clouds06.pcx",
                      "snsgrd10.tga,clouds08.pcx"});
  section("weather:0", {"ovrgrd01.tga,clouds03.pcx", "ovrgrd02.tga,clouds03.pcx", "stmgrd01.tga,clouds03.pcx",
                        "stmgrd02.tga,clouds01.pcx", "stmgrd03.tga,clouds04.pcx", "stmgrd04.tga,clouds05.pcx"});
  // Game 0 lists sky,clouds picture pairs, games 1 and 2 list .env files, and game 3 lists single
  // names. weather:3 gets an empty section.
  for (int game = 1; game <= 2; ++game) {
    std::string g = "tod:" + std::to_string(game) + ":";
    section(g + "0", numbered("night", 1, 4));
    section(g + "1", numbered("sunrise", 1, 3));
    section(g + "2", numbered("sunrise", 4, 6));
    section(g + "3", numbered("day", 1, 5));
    section(g + "4", numbered("sunset", 1, 2));
    section(g + "5", numbered("sunset", 3, 5));
  }
  for (int game = 1; game <= 2; ++game) section("weather:" + std::to_string(game), numbered("overcst", 1, 5));
  section("tod:3:0", {"NIGHT1"});
  for (int slot = 1; slot <= 5; ++slot) section("tod:3:" + std::to_string(slot), {"DAY1"});
  section("weather:3", {});
  return platform::JoinLinesCrLf(l);
}

void TCampaignManager::CreateFromTemplate(const std::string& fileName, const std::string& campaignName) {
  RequirePlain(fileName, "campaign file");
  // An existing file of that name is replaced by the template without asking.
  platform::WriteFileAtomic(folder_ + fileName, TemplateText(campaignName));
}

void TCampaignManager::Load(const std::string& fileName) {
  RequirePlain(fileName, "campaign file");
  const std::string path = folder_ + fileName;
  // A missing file throws before loading_ or view_ change.
  if (!platform::FileExists(path)) throw ECampaignError("Campaign file \"" + path + "\" does not exist.");
  loading_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{loading_};
  platform::IniFile ini(path);
  TCampaignView v;
  v.FileName = fileName;
  v.TodTexts = ini.ReadSectionValues("tod:text");
  v.CampaignName = ini.ReadString(kSection, "CampaignName", "My Campaign");
  v.BlueName = ini.ReadString(kSection, "BlueName", "Blue");
  v.RedName = ini.ReadString(kSection, "RedName", "Red");
  v.GameMode = ini.ReadInteger(kSection, "GameMode", 0);
  v.TodEnabled = ini.ReadBool(kSection, "TodEnabled", true);
  v.WeatherEnabled = ini.ReadBool(kSection, "WeatherEnabled", true);
  // Total is clamped to 0..10000, and the map list gets exactly that many entries. A number with
  // no key keeps an empty name, and keys must match exactly, so "01" does not count as map 1.
  int32_t total = std::clamp(ini.ReadInteger(kSection, "Total", 0), 0, kMaxMaps);
  auto values = SectionValues(ini, kSection);
  v.Maps.assign(static_cast<size_t>(total), "");
  for (int32_t i = 1; i <= total; ++i) {
    for (const auto& [key, value] : values) {
      if (key == std::to_string(i)) {
        v.Maps[static_cast<size_t>(i - 1)] = value;
        break;
      }
    }
  }
  int32_t current = ini.ReadInteger(kSection, "Current", -1);
  // Current is 1-based in the file and SelectedRow is 0-based. Current=3 with Total=5 selects row
  // 2, and any out-of-range Current gives -1.
  v.SelectedRow = current >= 1 && current <= total ? current - 1 : -1;
  v.TimeOfDay = ini.ReadInteger(kSection, "TimeOfDay", -1);
  // view_ is replaced only after every read has succeeded.
  view_ = std::move(v);
  // loading_ is cleared before Changed, so handlers that run from OnChanged may write keys again.
  loading_ = false;
  Changed();
}

// ---------------------------------------------------------------- edits

void TCampaignManager::WriteKey(const std::string& key, const std::string& value) {
  // Each call rewrites one key in [Campaign] and leaves the rest of the file alone. It does
  // nothing while loading or when no campaign is loaded.
  if (loading_ || view_.FileName.empty()) return;
  platform::IniFile(CampaignPath()).WriteString(kSection, key, value);
}

void TCampaignManager::SetCampaignName(const std::string& name) {
  view_.CampaignName = name;
  WriteKey("CampaignName", name);
}

void TCampaignManager::SetBlueName(const std::string& name) {
  view_.BlueName = name;
  WriteKey("BlueName", name);
}

void TCampaignManager::SetRedName(const std::string& name) {
  view_.RedName = name;
  WriteKey("RedName", name);
}

void TCampaignManager::SetGameMode(int32_t game) {
  view_.GameMode = game;
  // During a load only the view changes: nothing is written and no monitor is restarted.
  if (loading_) return;
  WriteKey("GameMode", std::to_string(game));
  // StartMonitor stops the game's old monitor first, so this restarts it with the new game's
  // folder.
  if (mode_ != TCampaignMode::Disabled) StartMonitor(game);
}

void TCampaignManager::SetTodEnabled(bool on) {
  view_.TodEnabled = on;
  WriteKey("TodEnabled", on ? "1" : "0");
}

void TCampaignManager::SetWeatherEnabled(bool on) {
  view_.WeatherEnabled = on;
  WriteKey("WeatherEnabled", on ? "1" : "0");
}

// ---------------------------------------------------------------- the map list

void TCampaignManager::SaveMapList() {
  if (view_.FileName.empty()) throw ECampaignError("No campaign is loaded.");
  // All view fields are written along with the map list, in one whole-file replace that either
  // succeeds or leaves the file as it was.
  EditIniWhole(CampaignPath(), [&](platform::IniFile& ini) {
    ini.WriteString(kSection, "CampaignName", view_.CampaignName);
    ini.WriteString(kSection, "BlueName", view_.BlueName);
    ini.WriteString(kSection, "RedName", view_.RedName);
    ini.WriteInteger(kSection, "GameMode", view_.GameMode);
    ini.WriteBool(kSection, "TodEnabled", view_.TodEnabled);
    ini.WriteBool(kSection, "WeatherEnabled", view_.WeatherEnabled);
    // Every numbered key goes, so a shorter list leaves none behind.
    for (const auto& key : ini.ReadSection(kSection))
      if (AllDigits(key)) ini.DeleteKey(kSection, key);
    // With 3 maps this writes keys 1 to 3 and Total=3. Any older key 4 was deleted just before.
    for (size_t i = 0; i < view_.Maps.size(); ++i) ini.WriteString(kSection, std::to_string(i + 1), view_.Maps[i]);
    ini.WriteInteger(kSection, "Total", static_cast<int32_t>(view_.Maps.size()));
  });
}

void TCampaignManager::AskInsertMaps() {
  // The folder is created first so the dialog can open in it.
  platform::MakeDirs(MapsFolder());
  auto files = prompt_.ChooseOpenFiles("Add Campaign Maps", MapsFolder(), "BMS Files (*.bms)|*.bms", true);
  if (!files.empty()) InsertMaps(files);
}

void TCampaignManager::InsertMaps(const std::vector<std::string>& files) {
  if (view_.FileName.empty()) throw ECampaignError("No campaign is loaded.");
  // Every name is checked before any file is copied, so one bad name copies nothing.
  for (const auto& file : files) RequirePlain(BaseName(file), "map file");
  platform::MakeDirs(MapsFolder());
  for (const auto& file : files) {
    const std::string name = BaseName(file);
    const std::string target = MapsFolder() + name;
    std::error_code ec;
    // equivalent returns false on error, for example when the target does not exist, so the file
    // is copied. A file picked from the maps folder itself is not copied onto itself. A same-named
    // map already in the folder is overwritten.
    if (!std::filesystem::equivalent(file, target, ec)) platform::WriteFileAtomic(target, platform::ReadFileBytes(file));
    // A name already in the list is not added again.
    bool listed = std::any_of(view_.Maps.begin(), view_.Maps.end(), [&](const std::string& m) { return m == name; });
    if (!listed) view_.Maps.push_back(name);
  }
  SaveMapList();
  Changed();
}

bool TCampaignManager::DeleteMap(int32_t row, bool ask) {
  // row is 0-based, and the message shows it 1-based.
  if (row < 0 || row >= static_cast<int32_t>(view_.Maps.size())) throw ECampaignError("There is no map " + std::to_string(row + 1) + ".");
  if (ask && !prompt_.Confirm("Delete file from campaign?")) return false;
  // Only the list entry goes. The map file stays in the maps folder.
  view_.Maps.erase(view_.Maps.begin() + row);
  SaveMapList();
  Changed();
  return true;
}

void TCampaignManager::MoveMap(int32_t from, int32_t to) {
  const int32_t count = static_cast<int32_t>(view_.Maps.size());
  if (from < 0 || from >= count) throw ECampaignError("There is no map " + std::to_string(from + 1) + ".");
  // A target outside the list moves the map to the end. Since erase runs first, the map always
  // lands at index to: moving 0 to 2 in a,b,c,d gives b,c,a,d.
  if (to < 0 || to >= count) to = count - 1;
  std::string name = view_.Maps[static_cast<size_t>(from)];
  view_.Maps.erase(view_.Maps.begin() + from);
  view_.Maps.insert(view_.Maps.begin() + to, name);
  SaveMapList();
  Changed();
}

TRowColour TCampaignManager::RowColour(int32_t row, int32_t count) {
  // With 5 rows, rows 0 and 1 are Blue, row 2 is Teal and rows 3 and 4 are Red. The Teal row is
  // the middle map that AdvanceCampaign falls back to.
  if (row < count / 2) return TRowColour::Blue;
  return row == count / 2 ? TRowColour::Teal : TRowColour::Red;
}

std::string TCampaignManager::MapInformation(int32_t row) const {
  if (row < 0 || row >= static_cast<int32_t>(view_.Maps.size())) return "";
  TBMSFileObject h;
  // The header is read from disk each time, so a missing map file throws here.
  h.LoadFromFile(MapPath(view_.Maps[static_cast<size_t>(row)]));
  std::string text = h.Title() + " by " + h.Author() + "\r\n";
  if (h.Layout() == 2)
    text += h.WeatherLetters() + "/" + h.SkyPicture() + "/" + h.CloudsPicture();
  else
    text += h.WeatherLetters() + "/" + h.EnvironmentFile();
  return text + "\r\n" + h.Description();
}

// ---------------------------------------------------------------- buttons

void TCampaignManager::ForceMap(int32_t row, int32_t todSlot) {
  if (view_.FileName.empty()) throw ECampaignError("No campaign is loaded.");
  if (row < 0 || row >= static_cast<int32_t>(view_.Maps.size())) throw ECampaignError("Select a map to force first.");
  // AdvanceCampaign advances TimeOfDay by one before use, so storing todSlot-1 makes the next
  // mission use todSlot. Example: 3 is stored as 2 and gives slot 3. Any other todSlot stores 5,
  // which advances to 0, night.
  const int32_t timeOfDay = todSlot >= 1 && todSlot <= 5 ? todSlot - 1 : 5;
  EditIniWhole(CampaignPath(), [&](platform::IniFile& ini) {
    ini.WriteInteger(kSection, "Current", row + 1);
    ini.WriteInteger(kSection, "TimeOfDay", timeOfDay);
    // ForceNext makes AdvanceCampaign keep Current as written here instead of moving it by the
    // result.
    ini.WriteInteger(kSection, "ForceNext", 1);
  });
  view_.SelectedRow = row;
  view_.TimeOfDay = timeOfDay;
  host_.Log("CAMPAIGN: next map forced to " + std::to_string(row + 1) + " (" + view_.Maps[static_cast<size_t>(row)] + ")");
}

void TCampaignManager::StartFirst() {
  if (mode_ != TCampaignMode::Campaign) throw ECampaignError(kCampaignModeNeededText);
  // Runs a game end for the campaign's game as if a game had just finished. GameEnd throws unless
  // that game is being monitored.
  GameEnd(view_.GameMode);
}

bool TCampaignManager::AskNewCampaign() {
  // Asks again after a blank name, each time starting from "My Campaign". A cancel returns false.
  for (;;) {
    std::string name = "My Campaign";
    if (!prompt_.AskText("Create Campaign", "Campaign Name", name)) return false;
    if (platform::Trim(name).empty()) {
      prompt_.ShowError("Campaign name cannot be blank.");
      continue;
    }
    return NewCampaign(name);
  }
}

bool TCampaignManager::NewCampaign(const std::string& rawName) {
  const std::string name = platform::Trim(rawName);
  if (name.empty()) throw ECampaignError("Campaign name cannot be blank.");
  // The file name is the trimmed name plus ".cmp", so a name containing a slash fails
  // RequirePlain.
  const std::string file = name + ".cmp";
  RequirePlain(file, "campaign");
  // The confirm appears only when the file exists. A yes replaces it with a fresh template.
  if (platform::FileExists(folder_ + file) && !prompt_.Confirm("Campaign already exists, replace?")) return false;
  CreateFromTemplate(file, name);
  Load(file);
  return true;
}

bool TCampaignManager::AskOpenCampaign() {
  auto files = prompt_.ChooseOpenFiles("Open Campaign", folder_, "Campaign Files (*.cmp)|*.cmp", false);
  if (files.empty()) return false;
  OpenCampaign(files.front());
  return true;
}

void TCampaignManager::OpenCampaign(const std::string& path) {
  const std::string name = BaseName(path);
  // A bare name is loaded as is. A path is accepted only when it refers to the same file as
  // folder_ plus its base name.
  if (name != path) {
    std::error_code ec;
    if (!std::filesystem::equivalent(path, folder_ + name, ec))
      throw ECampaignError("Campaigns are opened from the program's folder " + folder_ + "; \"" + path + "\" is not there.");
  }
  Load(name);
}

bool TCampaignManager::AskExportPackage() {
  std::string file = prompt_.ChooseSaveFile("Export Campaign Package", folder_, "Campaign Package Files (*.cpf)|*.cpf",
                                            view_.CampaignName + ".cpf");
  if (file.empty()) return false;
  ExportPackage(file);
  return true;
}

void TCampaignManager::ExportPackage(const std::string& file) {
  if (view_.FileName.empty()) throw ECampaignError("No campaign is loaded.");
  platform::IniFile ini(CampaignPath());
  std::vector<TCampaignPackageItem> items;
  // The first package item is the campaign file read from disk, without its ForceNext line. The
  // maps follow in list order.
  items.push_back({view_.FileName, WithoutForceFlag(platform::ReadFileBytes(CampaignPath()))});
  const int32_t total = std::clamp(ini.ReadInteger(kSection, "Total", 0), 0, kMaxMaps);
  auto values = SectionValues(ini, kSection);
  for (int32_t i = 1; i <= total; ++i) {
    std::string name;
    for (const auto& [key, value] : values)
      if (key == std::to_string(i)) name = value;
    // A missing name aborts the export before anything is written. A map listed twice is packed
    // twice.
    if (name.empty()) throw ECampaignError("Map " + std::to_string(i) + " of the campaign has no file name.");
    items.push_back({name, platform::ReadFileBytes(MapPath(name))});
  }
  platform::WriteFileAtomic(file, BuildCampaignPackage(items));
  host_.Log("CAMPAIGN: exported " + view_.FileName + " with " + std::to_string(total) + " maps to " + file);
}

bool TCampaignManager::AskImportPackage() {
  auto files = prompt_.ChooseOpenFiles("Import Campaign Package", folder_, "Campaign Package Files (*.cpf)|*.cpf", false);
  if (files.empty()) return false;
  return ImportPackage(files.front());
}

bool TCampaignManager::ImportPackage(const std::string& file) {
  std::vector<TCampaignPackageItem> items = ParseCampaignPackage(platform::ReadFileBytes(file));
  // Every name is checked before anything is written.
  const std::string campaign = items.front().Name;
  // The name must be plain and end in ".cmp" in any case, and have at least one character before
  // it, hence the minimum of 5.
  if (!IsPlainFileName(campaign) || campaign.size() < 5 ||
      !platform::SameText(campaign.substr(campaign.size() - 4), ".cmp"))
    throw ECampaignError("The package's campaign file name \"" + campaign + "\" is not a campaign file name.");
  for (size_t i = 1; i < items.size(); ++i) RequirePlain(items[i].Name, "map file");
  // Only an existing campaign file asks for confirmation. Map files of the same names are
  // overwritten without asking.
  if (platform::FileExists(folder_ + campaign) && !prompt_.Confirm("This campaign already exists, overwrite?"))
    return false;
  platform::WriteFileAtomic(folder_ + campaign, items.front().Data);
  // The maps folder is created only when the package carries maps.
  if (items.size() > 1) platform::MakeDirs(MapsFolder());
  for (size_t i = 1; i < items.size(); ++i) platform::WriteFileAtomic(MapsFolder() + items[i].Name, items[i].Data);
  host_.Log("CAMPAIGN: imported " + campaign + " with " + std::to_string(items.size() - 1) + " maps from " + file);
  Load(campaign);
  return true;
}

void TCampaignManager::Apply(TCampaignMode mode, bool monitors) {
  mode_ = mode;
  // The current campaign file becomes the default, and the mode's numeric value is stored with it.
  host_.WriteSettings(static_cast<int32_t>(mode), view_.FileName);
  prompt_.ShowMessage("Default campaign is " + view_.FileName);
  // With monitors false, only the mode and the settings change.
  if (!monitors) return;
  if (mode == TCampaignMode::Disabled)
    StopMonitors();
  else
    StartMonitors();
}

// ---------------------------------------------------------------- monitors

void TCampaignManager::StartMonitors() {
  for (int32_t g = 0; g < kCampaignGames; ++g) StartMonitor(g);
}

void TCampaignManager::StopMonitors() {
  for (int32_t g = 0; g < kCampaignGames; ++g) StopMonitor(g);
}

bool TCampaignManager::Monitoring(int32_t game) const {
  // A game outside 0..kCampaignGames-1 is never reported as monitored.
  return game >= 0 && game < kCampaignGames && monitors_[static_cast<size_t>(game)] != nullptr;
}

void TCampaignManager::StopMonitor(int32_t game) {
  if (game >= 0 && game < kCampaignGames) monitors_[static_cast<size_t>(game)].reset();
}

void TCampaignManager::StartMonitor(int32_t game) {
  if (game < 0 || game >= kCampaignGames) return;
  // The old monitor is stopped first. When no folder or the constructor fails, the slot stays
  // empty.
  StopMonitor(game);
  const std::string folder = platform::ExcludeTrailingDelimiter(host_.GameFolder(game));
  if (folder.empty()) return;
  host_.Log("CAMPAIGN: monitoring " + folder);
  std::weak_ptr<int> alive = alive_;
  // Changes are passed to the main thread through the host. onChange checks alive so that it does
  // nothing after the manager is destroyed.
  auto post = [this](TFileChangeMonitorThread::Task task) { host_.PostToMainThread(std::move(task)); };
  auto onChange = [this, alive, game] {
    if (alive.lock()) OnMonitorChange(game);
  };
  try {
    monitors_[static_cast<size_t>(game)] = std::make_unique<TFileChangeMonitorThread>(folder, game, post, onChange);
  } catch (const std::exception& e) {
    // A monitor that cannot start is logged and left empty, and the other games are unaffected.
    host_.Log(std::string("ERROR: ") + e.what());
  }
}

void TCampaignManager::OnMonitorChange(int32_t game) {
  auto& monitor = monitors_[static_cast<size_t>(game)];
  if (!monitor) return;
  int64_t age = FileAgeOf(monitor->Folder() + "/scores.txt");
  // An age of 0 is treated as no report. Only an age newer than the last one seen triggers a game
  // end, so repeated notifications for the same file give one game end.
  if (age == 0 || age <= monitor->LastAge) return;
  monitor->LastAge = age;
  // The game end runs as its own main-thread step, as the page's private message did.
  std::weak_ptr<int> alive = alive_;
  // alive is checked again when the task runs, because the manager may have been destroyed after
  // posting. Exceptions are logged instead of escaping the main-thread step.
  host_.PostToMainThread([this, alive, game] {
    if (!alive.lock()) return;
    try {
      GameEnd(game);
    } catch (const std::exception& e) {
      host_.Log(std::string("ERROR: ") + e.what());
    }
  });
}

// ---------------------------------------------------------------- game end

void TCampaignManager::GameEnd(int32_t game) {
  // A monitor must be running for the game, so StatsOnly works here and Disabled throws.
  if (!Monitoring(game)) throw ECampaignError(kCampaignModeNeededText);
  RunGameEnd(game);
}

void TCampaignManager::RunGameEnd(int32_t game) {
  int32_t result = CaptureReport(game);
  // Only the campaign's own game moves it; other games' reports count for the stats only.
  if (mode_ == TCampaignMode::Campaign && !view_.FileName.empty() &&
      game == platform::IniFile(CampaignPath()).ReadInteger(kSection, "GameMode", 0)) {
    try {
      AdvanceCampaign(result);
    } catch (const std::exception& e) {
      // Errors from advancing are logged, and score processing still starts. Errors from
      // CaptureReport are not caught here and leave GameEnd.
      host_.Log(std::string("CAMPAIGN: ") + e.what());
    }
  }
  host_.StartScoreProcessor(ScoresFolder());
}

bool TCampaignManager::ReadReport(const std::string& path, std::string& text) {
  using Clock = std::chrono::steady_clock;
  // Everything below polls until ReportWaitMs has passed. A missing file returns false at once,
  // and a file being written is checked again every 50 ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(ReportWaitMs);
  auto pause = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  while (Clock::now() < deadline) {
    FileWriters writers = FileOpenForWriting(path);
    if (writers == FileWriters::Missing) return false;
    if (writers == FileWriters::Writing) {
      pause(50);
      continue;
    }
    if (writers == FileWriters::Unknown) {
      // No lease to be had: the report counts as written once size and time stood still for 500 ms.
      std::error_code ec;
      auto size = std::filesystem::file_size(path, ec);
      int64_t age = FileAgeOf(path);
      pause(500);
      if (size != std::filesystem::file_size(path, ec) || age != FileAgeOf(path)) continue;
    }
    try {
      text = platform::ReadFileBytes(path);
      return true;
    } catch (const std::exception&) {
      // A read that fails while the file still exists is retried after 10 ms. A file that has
      // vanished gives false.
      if (!platform::FileExists(path)) return false;
      pause(10);
    }
  }
  host_.Log("CAMPAIGN: " + path + " is still being written; it is left for the next change.");
  return false;
}

// Returns -1 when Blue won, 1 when Red won, and 0 for a draw, no Winner line or no report.
int32_t TCampaignManager::CaptureReport(int32_t game) {
  const std::string folder = host_.GameFolder(game);
  if (folder.empty()) return 0;
  const std::string report = folder + "scores.txt";
  std::string text;
  if (!ReadReport(report, text)) return 0;
  std::error_code ec;
  // The report is removed once read. A failure to delete is only logged.
  std::filesystem::remove(report, ec);
  if (ec) host_.Log("CAMPAIGN: cannot delete " + report + ": " + ec.message());
  platform::MakeDirs(ScoresFolder());

  std::string mapFile;
  if (!view_.FileName.empty() && platform::FileExists(CampaignPath())) {
    platform::IniFile ini(CampaignPath());
    // The value of Current is itself used as the key, which yields the current map's file name.
    // The default "0" names a key the map list does not write.
    std::string key = ini.ReadString(kSection, "Current", "0");
    mapFile = ini.ReadString(kSection, key, "");
  }
  std::vector<std::string> lines = platform::SplitLines(text);
  lines.insert(lines.begin(), {"****************", "* Sector File: " + mapFile + " *", "****************"});

  std::tm tm = host_.LocalTime();
  char stamp[32];
  // The stem is the game number followed by 14 digits: year, month, day, hour, minute, second.
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  // A second report of the same second gets a suffix that sorts after the first, and never
  // replaces one (nor its processed ".done").
  const std::string stem = std::to_string(game) + stamp;
  std::string name = stem;
  for (int n = 1; platform::FileExists(ScoresFolder() + name + ".score") || platform::FileExists(ScoresFolder() + name + ".done"); ++n) {
    char suffix[16];
    // Suffixes run _001, _002 and so on until neither a .score nor a .done file of that name
    // exists.
    std::snprintf(suffix, sizeof suffix, "_%03d", n);
    name = stem + suffix;
  }
  const std::string saved = ScoresFolder() + name + ".score";
  platform::WriteFileAtomic(saved, platform::JoinLinesCrLf(lines));

  int32_t result = 0;
  for (const auto& line : lines) {
    if (line.find("Winner:") == std::string::npos) continue;
    // Only the first line containing "Winner:" counts. Blue is tested before Red, so a line naming
    // both counts as a Blue win.
    result = line.find("Blue") != std::string::npos ? -1 : line.find("Red") != std::string::npos ? 1 : 0;
    break;
  }
  host_.Log("[" + std::string(result < 0 ? "Blue Wins" : result > 0 ? "Red Wins" : "Draw") + "]: " + saved);
  return result;
}

std::array<int32_t, 6> TCampaignManager::ReadTodLevels(const std::string& text) {
  std::array<int32_t, 6> levels{};
  std::vector<std::string> entries;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    // Splits at commas and drops empty entries, so "1,,2" has two entries.
    std::string entry = platform::Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (!entry.empty()) entries.push_back(entry);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Exactly six numbers are needed; otherwise kDefaultTodLevels is parsed instead. Each number is
  // clamped to 24..196: "10,50,100,150,200,90" gives 24,50,100,150,196,90.
  bool readable = entries.size() == 6;
  for (size_t i = 0; readable && i < 6; ++i) {
    int32_t v = platform::StrToIntDef(entries[i], INT32_MIN);
    if (v == INT32_MIN) readable = false;
    levels[i] = std::clamp(v, 24, 196);
  }
  return readable ? levels : ReadTodLevels(kDefaultTodLevels);
}

void TCampaignManager::AdvanceCampaign(int32_t result) {
  if (view_.FileName.empty()) throw ECampaignError("No campaign is loaded.");
  const std::string path = CampaignPath();
  platform::IniFile ini(path);
  const auto levels = ReadTodLevels(ini.ReadString(kSection, "TodLevels", kDefaultTodLevels));
  const bool todOn = ini.ReadBool(kSection, "TodEnabled", true);
  const bool weatherOn = ini.ReadBool(kSection, "WeatherEnabled", true);
  int32_t current = ini.ReadInteger(kSection, "Current", -1);
  const int32_t total = ini.ReadInteger(kSection, "Total", 0);
  const int32_t game = ini.ReadInteger(kSection, "GameMode", 0);
  if (total <= 0) throw ECampaignError("The campaign has no maps; no mission was written.");
  // middle is 1-based: total/2+1, which is map 3 for both 4 and 5 maps, the Teal row of RowColour.
  const int32_t middle = total / 2 + 1;
  // A Blue win moves Current up by one, a Red win down by one, and a draw to the middle. ForceNext
  // keeps the forced Current. A move past either end also falls back to the middle: Blue winning
  // on map 5 of 5 gives map 3.
  if (!ini.ReadBool(kSection, "ForceNext", false)) current = result < 0 ? current + 1 : result > 0 ? current - 1 : middle;
  if (current < 1 || current > total) current = middle;
  // Current is saved and ForceNext cleared before the mission is built, so a failure further down
  // still leaves the campaign advanced.
  EditIniWhole(path, [&](platform::IniFile& edit) {
    edit.WriteInteger(kSection, "Current", current);
    edit.DeleteKey(kSection, "ForceNext");
  });

  const std::string mapName = ini.ReadString(kSection, std::to_string(current), "");
  if (mapName.empty()) throw ECampaignError("Map " + std::to_string(current) + " of the campaign has no file name; no mission was written.");
  const std::string gameFolder = host_.GameFolder(game);
  if (gameFolder.empty()) throw ECampaignError("Game " + std::to_string(game) + " is not installed; no mission was written.");
  std::string mission = platform::ReadFileBytes(MapPath(mapName));
  TBMSFileObject header;
  header.LoadFromBytes(mission);

  int32_t slot = -1;
  std::string todFirst;
  if (todOn) {
    slot = ini.ReadInteger(kSection, "TimeOfDay", 0);
    // A stored slot outside 0..5 becomes 5, so the next slot is 0. Otherwise slots cycle 0 to 5
    // and back.
    if (slot < 0 || slot > 5) slot = 5;
    slot = (slot + 1) % 6;
    ini.WriteInteger(kSection, "TimeOfDay", slot);
    const std::string section = "tod:" + std::to_string(game) + ":" + std::to_string(slot);
    std::vector<std::string> choices;
    // Only lines with '=' count as choices, and one is picked uniformly through host_.Random.
    for (const auto& line : ini.ReadSectionValues(section))
      if (line.find('=') != std::string::npos) choices.push_back(line);
    if (choices.empty()) {
      host_.Log("CAMPAIGN: no time-of-day choices in [" + section + "]; the pictures are left as they are.");
    } else {
      const std::string& line = choices[static_cast<size_t>(host_.Random(static_cast<int32_t>(choices.size())))];
      std::string value = platform::Trim(line.substr(line.find('=') + 1));
      size_t comma = value.find(',');
      // The comment after a value is cut off in both forms ("sky,clouds comment" and "file.env comment").
      std::string first = comma == std::string::npos ? CutAtBlank(value) : platform::Trim(value.substr(0, comma));
      std::string second = comma == std::string::npos ? "" : CutAtBlank(platform::TrimLeft(value.substr(comma + 1)));
      if (header.Layout() == 2) {
        header.SetSkyPicture(first);
        // In layout 2 a choice without a comma writes an empty clouds picture.
        header.SetCloudsPicture(second);
      } else {
        header.SetEnvironmentFile(first);
      }
      todFirst = first;
    }
  }

  if (weatherOn) {
    int32_t r = host_.Random(1000);
    // r below 200 or from 800 up means bad weather, 40 percent in all. The next line makes it snow
    // (2) when the header's weather letters contain 'S' and rain (1) otherwise.
    int32_t weather = r < 200 ? 1 : r < 800 ? 0 : 2;
    if (weather != 0) weather = platform::UpperCase(header.WeatherLetters()).find('S') != std::string::npos ? 2 : 1;
    int32_t strength = header.WeatherStrength();
    int32_t wind0 = 0, wind1 = 0;
    if (weather != 0) {
      int32_t band = host_.Random(1000);
      // In bad weather, bands 349 to 649 (301 of 1000) give strength 0, and the rest give 7 to 9.
      // Nice weather keeps the header's strength.
      strength = band >= 349 && band <= 649 ? 0 : 7 + host_.Random(3);
      band = host_.Random(1000);
      // In bad weather, 400 of 1000 draws give wind0 0..29 and wind1 0..3. In nice weather only
      // bands 400 to 599 give wind0 0..19, and otherwise both stay 0.
      if (band >= 300 && band <= 699) {
        wind0 = host_.Random(30);
        wind1 = host_.Random(4);
      }
    } else {
      int32_t band = host_.Random(1000);
      if (band >= 400 && band <= 599) {
        wind0 = host_.Random(20);
        wind1 = host_.Random(4);
      }
    }
    header.SetWeather(weather);
    header.SetWeatherStrength(strength);
    header.SetWeatherValue(header.WeatherValue());
    header.SetWind(0, wind0);
    header.SetWind(1, wind1);
    uint32_t type = header.TypeWord() | kWeatherSetBit;
    // With time of day off, slot is -1, so the night bit is cleared.
    type = slot == 0 ? (type | kNightBit) : (type & ~kNightBit);
    header.SetTypeWord(type);
    char line[512];
    std::snprintf(line, sizeof line, "TOD[%d]: %s, WEATHER: %s, wind: %d, %d", slot, todFirst.c_str(),
                  weather == 1 ? "Rain" : weather == 2 ? "Snow" : "Nice", wind0, wind1);
    host_.Log(line);
    // The light flag and level setters take effect only in layout 2.
    header.SetLightFlagA(128);
    header.SetLightFlagB(128);
    // Time of day off (slot -1): the day's level, slot 3.
    const uint8_t level = static_cast<uint8_t>(levels[static_cast<size_t>(slot >= 0 && slot <= 5 ? slot : 3)]);
    for (int i = 0; i < 3; ++i) header.SetLightLevel(i, level);
  }

  if (todOn || weatherOn) {
    std::string bytes = header.HeaderBytes();
    // A mission shorter than its header is padded with NULs, so the header replaces whole bytes
    // and nothing else in the mission changes.
    if (mission.size() < bytes.size()) mission.resize(bytes.size(), '\0');
    mission.replace(0, bytes.size(), bytes);
  }
  // mainmap.bms in the game's folder is replaced atomically.
  platform::WriteFileAtomic(gameFolder + "mainmap.bms", mission);
  host_.Log("CAMPAIGN: map " + std::to_string(current) + " (" + mapName + ") written to " + gameFolder + "mainmap.bms");
  // Reloading shows the new Current and TimeOfDay in the view and calls Changed.
  Load(view_.FileName);
}

}  // namespace rp
