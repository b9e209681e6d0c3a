#pragma once
// TCampaignManager: the campaign manager's rules, driven alike by the plug-in's page, the headless
// plug-in and the console tool. It keeps the campaign file in use (an ini file ".cmp" in the
// program's folder), its maps ("maps"), the captured score reports ("scores"), one folder monitor
// per game, and turns a game's end into a captured report, a campaign advance (the next mission
// written as the game's "mainmap.bms") and a score processor run.
//
// Questions and file choices go through ICampaignPrompt; logging, the main thread, commandpost's
// [Campaign] settings, the clock, the random source and the game folders through ICampaignHost, so
// tests and the console tool supply their own.
//
// Threads: everything runs on the main thread; the monitors post their changes there.
//
// Random draws at an advance, in this order: the time-of-day choice (Random(number of choices)),
// then with weather on: Random(1000) for the weather; with rain or snow Random(1000) for the
// strength band and, outside 349-649, Random(3) for the strength, then Random(1000) for the wind
// band and, inside 300-699, Random(30) and Random(4) for the wind; with fine weather Random(1000)
// for the wind band and, inside 400-599, Random(20) and Random(4).
#include <array>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "kmxWarboard/unitFileChangeMonitor.h"

namespace rp {

class ECampaignError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TCampaignMode : int32_t { Disabled = 0, StatsOnly = 1, Campaign = 2 };
enum class TRowColour { Blue, Teal, Red };

inline constexpr int32_t kCampaignGames = 4;
inline constexpr const char* kDefaultCampaignFile = "daycontrol.cmp";
inline constexpr const char* kDefaultTodLevels = "24,52,80,128,96,64";
extern const char* const kCampaignModeNeededText;  // "Campaign mode needs to be enabled first."

// Questions and file choices: dialogs on the page, arguments in the console tool, scripts in tests.
class ICampaignPrompt {
 public:
  virtual ~ICampaignPrompt() = default;
  // A Yes/No question; true for Yes.
  virtual bool Confirm(const std::string& question) = 0;
  // A text (value holds the proposal); false when cancelled.
  virtual bool AskText(const std::string& title, const std::string& label, std::string& value) = 0;
  virtual void ShowError(const std::string& text) = 0;
  virtual void ShowMessage(const std::string& text) = 0;
  // Files to open in folder (filter as "Text (*.ext)|*.ext"); empty when cancelled.
  virtual std::vector<std::string> ChooseOpenFiles(const std::string& title, const std::string& folder,
                                                   const std::string& filter, bool several) = 0;
  // A file to write (the chooser asks before overwriting); empty when cancelled.
  virtual std::string ChooseSaveFile(const std::string& title, const std::string& folder, const std::string& filter,
                                     const std::string& suggested) = 0;
};

// What the manager needs of its surroundings.
class ICampaignHost {
 public:
  virtual ~ICampaignHost() = default;
  virtual void Log(const std::string& text) = 0;
  // Runs the task on the main thread, later; called from the monitor threads.
  virtual void PostToMainThread(std::function<void()> task) = 0;
  // [Campaign] Enabled and Default of commandpost.ini.
  virtual void ReadSettings(int32_t& enabled, std::string& defaultCampaign) = 0;
  virtual void WriteSettings(int32_t enabled, const std::string& defaultCampaign) = 0;
  // The game's install folder with a trailing '/', empty when the game is not installed.
  virtual std::string GameFolder(int32_t game);
  virtual std::tm LocalTime();
  // 0 .. range-1, uniform; the module's own generator, seeded at load.
  virtual int32_t Random(int32_t range);
  // Starts the score processor on the folder (one run at a time).
  virtual void StartScoreProcessor(const std::string& folder);

 private:
  std::mt19937 random_{std::random_device{}()};
};

// What the page shows of the campaign in use.
struct TCampaignView {
  std::string FileName;  // "daycontrol.cmp"
  std::string CampaignName, BlueName, RedName;
  int32_t GameMode = 0;
  bool TodEnabled = true, WeatherEnabled = true;
  std::vector<std::string> TodTexts;  // the [tod:text] lines, "key=value"
  int32_t TimeOfDay = -1;             // the selected time-of-day choice
  std::vector<std::string> Maps;      // rows; an empty name is a missing key, shown "(none)"
  int32_t SelectedRow = -1;           // Current - 1
};

class TCampaignManager {
 public:
  // folder: the program's folder (that of commandpost.ini).
  TCampaignManager(std::string folder, ICampaignHost& host, ICampaignPrompt& prompt);
  ~TCampaignManager();  // stops the monitors
  TCampaignManager(const TCampaignManager&) = delete;
  TCampaignManager& operator=(const TCampaignManager&) = delete;

  // Page start: reads Enabled and Default, creates the default campaign from the template when it is
  // missing, loads it, and starts the monitors unless the mode is Disabled.
  void Start();
  // The console tool's start: reads Enabled and Default and loads the campaign (no monitors, no
  // file created).
  void OpenDefault();

  std::string Folder() const { return folder_; }  // with a trailing '/'
  std::string MapsFolder() const { return folder_ + "maps/"; }
  std::string ScoresFolder() const { return folder_ + "scores/"; }
  std::string CampaignPath() const { return folder_ + view_.FileName; }
  TCampaignMode Mode() const { return mode_; }
  const TCampaignView& View() const { return view_; }
  // Called after a load, a list change and an advance (the page refreshes).
  std::function<void()> OnChanged;

  // ---- campaign files
  // The new-campaign template with the given name.
  static std::string TemplateText(const std::string& campaignName);
  // Writes the template (whole) as fileName in the folder.
  void CreateFromTemplate(const std::string& fileName, const std::string& campaignName);
  // Loads a campaign file of the folder (a plain file name); while loading nothing is written.
  void Load(const std::string& fileName);

  // ---- edits, written at once (not while loading)
  void SetCampaignName(const std::string& name);
  void SetBlueName(const std::string& name);
  void SetRedName(const std::string& name);
  // Restarts the newly chosen game's monitor unless the mode is Disabled.
  void SetGameMode(int32_t game);
  void SetTodEnabled(bool on);
  void SetWeatherEnabled(bool on);

  // ---- the map list
  // INSERT: asks for files ("Add Campaign Maps") and inserts them.
  void AskInsertMaps();
  // Copies files from other folders into "maps" and appends names not yet listed; saves the list.
  void InsertMaps(const std::vector<std::string>& files);
  // DEL: removes the row after "Delete file from campaign?" unless ask is false; false when kept.
  bool DeleteMap(int32_t row, bool ask);
  // Moves a row onto another (to outside the list: to the end); saves the list.
  void MoveMap(int32_t from, int32_t to);
  static TRowColour RowColour(int32_t row, int32_t count);
  // The information box for a row: "title by author", the weather letters and pictures, the description.
  std::string MapInformation(int32_t row) const;
  // Writes names, game, switches, the rows as keys 1 .. N and Total, in one whole-file write.
  void SaveMapList();

  // ---- buttons
  // Next advance lands on the row (0-based) and the time-of-day slot (-1 for none).
  void ForceMap(int32_t row, int32_t todSlot);
  void StartFirst();
  // New: asks for the name until given or cancelled; false when cancelled.
  bool AskNewCampaign();
  // Creates (after "Campaign already exists, replace?") and loads a campaign; false when not replaced.
  bool NewCampaign(const std::string& name);
  bool AskOpenCampaign();
  void OpenCampaign(const std::string& path);
  bool AskExportPackage();
  void ExportPackage(const std::string& file);
  bool AskImportPackage();
  // Returns false when the user kept an existing campaign.
  bool ImportPackage(const std::string& file);
  // Writes Enabled and Default, says "Default campaign is " + name, and (with monitors) starts or
  // stops the monitors. The console tool's mode takes effect at commandpost's next start.
  void Apply(TCampaignMode mode, bool monitors = true);

  // ---- monitors and game ends
  void StartMonitors();
  void StopMonitors();
  void StartMonitor(int32_t game);  // restarts a running one
  void StopMonitor(int32_t game);
  bool Monitoring(int32_t game) const;
  // A game end seen by the game's monitor: fails with "Campaign mode needs to be enabled first."
  // without one.
  void GameEnd(int32_t game);
  // Capture, advance (mode Campaign, the campaign's own game only), score processor.
  void RunGameEnd(int32_t game);
  // -1 blue won, 0 a draw or no report, 1 red won.
  int32_t CaptureReport(int32_t game);
  // Moves the front by the result and writes the next mission (mode Campaign only).
  void AdvanceCampaign(int32_t result);

  // The six light levels of a TodLevels text.
  static std::array<int32_t, 6> ReadTodLevels(const std::string& text);
  // A plain file name: not empty, no "/", "\" or "..".
  static bool IsPlainFileName(const std::string& name);

  // How long a report still being written is waited for.
  int32_t ReportWaitMs = 10000;

 private:
  void RequirePlain(const std::string& name, const std::string& what) const;
  std::string MapPath(const std::string& name) const;
  void WriteKey(const std::string& key, const std::string& value);
  void Changed();
  void OnMonitorChange(int32_t game);
  bool ReadReport(const std::string& path, std::string& text);

  std::string folder_;
  ICampaignHost& host_;
  ICampaignPrompt& prompt_;
  TCampaignView view_;
  TCampaignMode mode_ = TCampaignMode::Disabled;
  bool loading_ = false;
  std::array<std::unique_ptr<TFileChangeMonitorThread>, kCampaignGames> monitors_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace rp
