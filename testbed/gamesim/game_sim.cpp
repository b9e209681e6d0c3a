/*
 * Runs one simulated game: a table of player names in fixed slots guarded by a mutex, a console
 * fed one character at a time, a command interpreter, and a game cycle that writes a score report
 * and logs each start. When a GameMemory is given, the console text, the player table and the
 * server state live in its mapped memory, where other programs read them; without one the console
 * text stays in consoleText_ and nothing is mirrored. Player changes pass from AddPlayer or
 * RemovePlayer through MirrorPlayers into that memory. A game end goes through EndGame to
 * scores.txt and onGameEnd, then to StartGame, either at once or after Tick has counted out the
 * intermission.
 */
#include "testbed/gamesim/game_sim.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/unitZarnToolsBasic.h"
#include "testbed/gamesim/score_report.h"

namespace rp::testbed {

namespace {
// Bytes as they are, and no handle for started programs (the Windows stand-in's C runtime wants
// binary mode asked for; its handles are not inherited anyway).
#ifdef _WIN32
constexpr int kOpenFlags = O_BINARY;
#else
// O_CLOEXEC keeps scores.txt's descriptor out of any program this process starts.
constexpr int kOpenFlags = O_CLOEXEC;
#endif
}  // namespace

// The order matters: the console is cleared first, the bots are seated and mirrored, the server
// state is written with the still empty network address, and StartGame then makes this game number
// 1.
GameSim::GameSim(GameConfig config, GameMemory* memory)
    : config_(std::move(config)), memory_(memory), slots_(kPlayerSlots) {
  if (memory_) memory_->ClearConsole();
  // Bots pass through AddPlayer, so maxPlayers, the ban list and the name truncation apply to them
  // too.
  for (const auto& b : config_.bots) AddPlayer(b);
  if (memory_) memory_->SetServerState(config_.serverName, networkAddress_, config_.gameType);
  StartGame();
}

ServerStatus GameSim::Status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  ServerStatus s;
  s.name = config_.serverName;
  s.players = 0;
  // The player count is the number of non-empty slots, not the size of slots_, which always holds
  // kPlayerSlots entries.
  for (const auto& n : slots_) s.players += n.empty() ? 0 : 1;
  s.maxPlayers = config_.maxPlayers;
  s.gameType = config_.gameType;
  s.password = !config_.password.empty();
  s.dedicated = config_.dedicated;
  std::copy(std::begin(config_.version), std::end(config_.version), s.version);
  return s;
}

// Each call opens gamesim.log in append mode, writes one line stamped with local time to the
// second, and closes the file again. Other programs that read the log therefore see each line once
// this call returns.
void GameSim::Log(const std::string& text) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
  std::ofstream f(LogPath(), std::ios::app | std::ios::binary);
  f << stamp << ' ' << text << '\n';
}

void GameSim::TypeChar(char c) {
  // The console key only toggles the console and is never typed into the text.
  if (c == config_.consoleKey) {
    consoleOpen_ = !consoleOpen_;
    Log(consoleOpen_ ? "Console opened" : "Console closed");
    return;
  }
  if (c == '\r') {
    // Enter does nothing unless the console is open or a talk command is waiting for its message
    // line.
    if (!consoleOpen_ && pendingChat_.empty()) return;
    // The text to run is read from mapped memory when there is some, because another program may
    // have changed it there. Both copies are cleared before the command runs.
    std::string text = memory_ ? memory_->ConsoleText() : consoleText_;
    if (memory_) memory_->ClearConsole();
    consoleText_.clear();
    RunCommand(text);
    return;
  }
  // With the console closed, and for control characters below 32, input is dropped.
  if (!consoleOpen_ || static_cast<unsigned char>(c) < 32) return;
  if (memory_) {
    // The memory text is read back and rewritten in full for each character, so it stays
    // NUL-terminated and anything written there by others is kept.
    std::string text = memory_->ConsoleText() + c;
    memory_->SetConsoleText(text);
  } else {
    consoleText_ += c;
  }
}

std::string GameSim::RunCommand(const std::string& raw) {
  std::string text = platform::Trim(raw);
  std::string line;
  // A waiting talk command takes this whole line as its message. For example "talkred" followed by
  // "gg" logs "CHAT red: gg"; a plain "talk" gives team "all".
  if (!pendingChat_.empty()) {
    // The line after a talk command is the message itself.
    std::string team = pendingChat_ == "talkblue" ? "blue" : pendingChat_ == "talkred" ? "red" : "all";
    pendingChat_.clear();
    consoleOpen_ = false;
    line = "CHAT " + team + ": " + text;
    Log(line);
    return line;
  }
  // When there is no blank, find returns npos and the whole text becomes the word. For "Punt 3"
  // the word is "punt" and the argument is "3".
  std::string word = platform::LowerCase(text.substr(0, text.find(' ')));
  std::string arg = text.find(' ') == std::string::npos ? "" : platform::Trim(text.substr(text.find(' ') + 1));
  // Every command closes the console. Only the talk commands reopen it, so the next line can be
  // typed as the message.
  consoleOpen_ = false;
  if (word.empty()) return "";
  if (word == "talk" || word == "talkblue" || word == "talkred") {
    pendingChat_ = word;
    consoleOpen_ = true;
    line = "COMMAND " + word;
  } else if (word == "punt" || word == "ban") {
    // StrToIntDef gives -1 for a non-numeric argument, so the range check below rejects it and the
    // reply is "no such player".
    int32_t slot = platform::StrToIntDef(arg, -1);
    std::string name;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The name is copied under the lock, and the lock is released before RemovePlayer, which
      // takes the same mutex itself.
      if (slot >= 0 && slot < kPlayerSlots) name = slots_[static_cast<size_t>(slot)];
    }
    if (name.empty()) {
      line = "COMMAND " + word + " " + arg + ": no such player";
    } else {
      if (word == "ban") {
        std::lock_guard<std::mutex> lock(mutex_);
        banned_.insert(name);
      }
      RemovePlayer(slot);
      line = std::string(word == "ban" ? "BANNED " : "PUNTED ") + std::to_string(slot) + " " + name;
    }
  } else if (word == "resetgames" && memory_ && !memory_->ResetGamesAllowed()) {
    line = "COMMAND resetgames refused";
  } else if (word == "resetgames") {
    line = "COMMAND resetgames";
    Log(line);
    // The line is logged before EndGame, so the log shows the command ahead of the game-over and
    // game-start lines it causes.
    EndGame();
    return line;
  } else if (word == "savescores") {
    // The report covers the current players. It is written atomically, unlike the optional
    // two-part write at the end of a game.
    GameResult r = MakeResult(gameNumber_, config_.gameType, Players());
    platform::WriteFileAtomic(config_.installDir + "scores.txt", ScoreReportText(r));
    line = "COMMAND savescores";
  } else if (word == "winner") {
    std::string w = platform::LowerCase(arg);
    if (w == "blue" || w == "red" || w == "none" || w == "alternate") {
      // Kept only until the next EndGame, which clears it after use.
      nextWinner_ = w;
      line = "COMMAND winner " + w;
    } else {
      line = "COMMAND winner " + arg + ": blue, red, none or alternate";
    }
  } else if (word == "quit") {
    quit_ = true;
    line = "COMMAND quit";
  } else if (word == "netdelay" || word == "puntcrc" || word == "puntlog") {
    line = "COMMAND " + text;
  } else {
    // Words this switch does not know go to the hook; an empty answer, or no hook at all, gives an
    // "UNKNOWN" line with the original text.
    if (onOtherCommand) line = onOtherCommand(word, arg);
    if (line.empty()) line = "UNKNOWN " + text;
  }
  Log(line);
  return line;
}

int GameSim::AddPlayer(const std::string& name, int preferredSlot) {
  int slot = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The ban list is checked against the full name as given, before any truncation.
    if (banned_.count(name)) return -1;
    int count = 0;
    for (const auto& n : slots_) count += n.empty() ? 0 : 1;
    // Occupied slots are counted afresh on each call; at maxPlayers or more, the join fails with
    // -1 before any slot is looked at.
    if (count >= config_.maxPlayers) return -1;
    if (preferredSlot >= 0 && preferredSlot < kPlayerSlots && slots_[static_cast<size_t>(preferredSlot)].empty()) {
      // Names are cut to kPlayerNameSize - 1 characters, which leaves room for the terminating NUL
      // in the fixed-size slots.
      slots_[static_cast<size_t>(preferredSlot)] = name.substr(0, kPlayerNameSize - 1);
      slot = preferredSlot;
    }
    // Runs only when the preferred slot was absent, out of range or taken, and then takes the
    // lowest free slot.
    for (int i = 0; i < kPlayerSlots && slot < 0; ++i)
      if (slots_[static_cast<size_t>(i)].empty()) {
        slots_[static_cast<size_t>(i)] = name.substr(0, kPlayerNameSize - 1);
        slot = i;
        break;
      }
  }
  // Mirroring and logging happen after the lock is released; MirrorPlayers takes the mutex itself.
  if (slot >= 0) {
    MirrorPlayers();
    Log("JOINED " + std::to_string(slot) + " " + name);
  }
  return slot;
}

bool GameSim::RemovePlayer(int slot) {
  std::string name;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An out-of-range or already empty slot returns false, with no log line and no callback.
    if (slot < 0 || slot >= kPlayerSlots || slots_[static_cast<size_t>(slot)].empty()) return false;
    name = slots_[static_cast<size_t>(slot)];
    slots_[static_cast<size_t>(slot)].clear();
  }
  MirrorPlayers();
  Log("LEFT " + std::to_string(slot) + " " + name);
  // The callback runs last, with no lock held, so it may call back into this object.
  if (onPlayerRemoved) onPlayerRemoved(slot, name);
  return true;
}

std::vector<std::string> GameSim::Players() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& n : slots_)
    if (!n.empty()) out.push_back(n);
  return out;
}

void GameSim::MirrorPlayers() {
  if (!memory_) return;
  std::vector<StatsPlayer> stats;
  std::lock_guard<std::mutex> lock(mutex_);
  // Every slot is written, empty ones included, so players who left are cleared in memory too.
  for (int i = 0; i < kPlayerSlots; ++i) {
    const auto& n = slots_[static_cast<size_t>(i)];
    memory_->SetPlayerSlot(i, n);
    // Teams alternate 1, 2, 1... in slot order across occupied slots only, and the number is the
    // slot index. For example, with slots 0, 3 and 5 taken, the entries are (team 1, 0), (team 2,
    // 3) and (team 1, 5).
    if (!n.empty()) stats.push_back({n, 1 + static_cast<int>(stats.size()) % 2, i});
  }
  memory_->SetStatsPlayers(stats);
}

void GameSim::EndGame() {
  GameResult r = MakeResult(gameNumber_, config_.gameType, Players());
  // A one-time "winner X" from the console overrides the configured winner for this game end only.
  std::string winner = nextWinner_.empty() ? platform::LowerCase(config_.winner) : nextWinner_;
  nextWinner_.clear();
  // With no players, or with "alternate", r.winner stays as MakeResult set it. "blue" and "red"
  // become "Blue" and "Red", and "none" becomes empty.
  if (!r.players.empty() && winner != "alternate") r.winner = winner == "blue" ? "Blue" : winner == "red" ? "Red" : "";
  std::string report = ScoreReportText(r);
  if (config_.scoresInPlace) {
    // As a game that writes its report in place: the file stays open between the two parts.
    int fd = ::open((config_.installDir + "scores.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | kOpenFlags, 0644);
    if (fd >= 0) {
      // The report is split at its midpoint. For 1001 bytes, 500 are written, then after 300 ms
      // the remaining 501. Anyone reading the file in between sees a truncated report.
      size_t half = report.size() / 2;
      bool ok = ::write(fd, report.data(), half) == static_cast<ssize_t>(half);
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      ok = ok && ::write(fd, report.data() + half, report.size() - half) == static_cast<ssize_t>(report.size() - half);
      ::close(fd);
      // A failed open is skipped with no log line; only a short or failed write is logged.
      if (!ok) Log("ERROR scores.txt: " + std::string(std::strerror(errno)));
    }
  } else {
    platform::WriteFileAtomic(config_.installDir + "scores.txt", report);
  }
  Log("GAME OVER " + std::to_string(gameNumber_) + " winner " + (r.winner.empty() ? "None" : r.winner));
  if (onGameEnd) onGameEnd();
  // With an intermission, the next start is left to Tick. startAtMs_ = 0 tells Tick to compute the
  // deadline from its own clock on its next call.
  if (config_.intermissionSeconds > 0) {
    startPending_ = true;
    startAtMs_ = 0;
    return;
  }
  StartGame();
}

void GameSim::StartGame() {
  ++gameNumber_;
  // Cleared so that the first Tick after this start records the start time, rather than timing the
  // game from an earlier game's start.
  gameClockStarted_ = false;
  std::string next = config_.installDir + "mainmap.bms";
  // mainmap.bms in the install folder is read once per start, and its header is summarised by
  // MissionLine. Without the file, the game logs the default mission.
  if (platform::FileExists(next)) {
    std::string bytes = platform::ReadFileBytes(next);
    mission_ = "mainmap.bms";
    Log("GAME START " + std::to_string(gameNumber_) + " mission mainmap.bms (" + std::to_string(bytes.size()) + " bytes)");
    Log(MissionLine(bytes));
  } else {
    mission_.clear();
    Log("GAME START " + std::to_string(gameNumber_) + " mission default");
  }
}

void GameSim::Tick(uint64_t nowMs) {
  if (startPending_) {
    // Example: intermissionSeconds 10 and the first pending Tick at 61050 give a deadline of
    // 71050. The tick at 71050 starts the game and then, in the same call, records 71050 as its
    // start time.
    if (startAtMs_ == 0) startAtMs_ = nowMs + static_cast<uint64_t>(config_.intermissionSeconds) * 1000;
    if (nowMs < startAtMs_) return;
    startPending_ = false;
    StartGame();
  }
  // The first Tick of each game only stamps its start time, so game length counts from the first
  // tick and not from the StartGame call.
  if (!gameClockStarted_) {
    gameClockStarted_ = true;
    gameStartMs_ = nowMs;
    return;
  }
  // With gameSeconds 60 and a start stamped at 1000, the game ends on the first tick at or after
  // 61000. A value of 0 or less never ends it here.
  if (config_.gameSeconds > 0 && nowMs - gameStartMs_ >= static_cast<uint64_t>(config_.gameSeconds) * 1000) EndGame();
}

void GameSim::SetNetworkAddress(const std::string& address) {
  networkAddress_ = address;
  // The server state is rewritten with the new address, so the address that memory readers see
  // follows this call.
  if (memory_) memory_->SetServerState(config_.serverName, networkAddress_, config_.gameType);
}

}  // namespace rp::testbed

namespace rp::testbed {

std::string MissionLine(const std::string& b) {
  // Reads up to width bytes from at and cuts them at the first NUL; an offset past the end gives
  // an empty string, so short files still produce a line.
  auto text = [&](size_t at, size_t width) {
    if (at >= b.size()) return std::string();
    std::string t = b.substr(at, std::min(width, b.size() - at));
    return t.substr(0, t.find('\0'));
  };
  auto int32 = [&](size_t at) {
    uint32_t v = 0;
    // Little-endian 32-bit read. Bytes past the end count as zero, so a truncated field reads as a
    // partial value rather than failing.
    for (size_t i = 0; i < 4 && at + i < b.size(); ++i) v |= uint32_t(static_cast<unsigned char>(b[at + i])) << (8 * i);
    return static_cast<int32_t>(v);
  };
  auto byte = [&](size_t at) { return at < b.size() ? static_cast<unsigned char>(b[at]) : 0; };
  std::string sky = text(200, 16), env = text(224, 32);
  // The layout is chosen by file-name extensions in the header: ".tga" in the 16 bytes at 200
  // gives 2, otherwise ".env" in the 32 bytes at 224 gives 3, and anything else gives 5. The
  // comparison ignores case.
  int layout = platform::LowerCase(sky).find(".tga") != std::string::npos   ? 2
               : platform::LowerCase(env).find(".env") != std::string::npos ? 3
                                                                             : 5;
  // type word, strength, weather, wind, environment per layout
  size_t type = layout == 5 ? 136 : 120, strength = layout == 5 ? 156 : 140;
  size_t weather = layout == 2 ? 172 : layout == 3 ? 196 : 212, wind = layout == 2 ? 232 : layout == 3 ? 256 : 272;
  std::string line = "MISSION layout=" + std::to_string(layout) + " title=" + text(4, 32);
  line += " sky=" + (layout == 2 ? sky : "") + " clouds=" + (layout == 2 ? text(184, 16) : "");
  // Layout 3 reads env from 224, the same field used to pick it; layout 5 reads it from 240.
  line += " env=" + (layout == 2 ? std::string() : text(layout == 3 ? 224 : 240, 32));
  line += " weather=" + std::to_string(int32(weather)) + " strength=" + std::to_string(int32(strength));
  line += " wind=" + std::to_string(int32(wind)) + "," + std::to_string(int32(wind + 4));
  // night is 1 when bit 0x100000 of the 32-bit word at the layout's type offset is set.
  line += std::string(" night=") + ((static_cast<uint32_t>(int32(type)) & 0x100000) ? "1" : "0");
  line += " light=" + (layout == 2 ? std::to_string(byte(226)) + "," + std::to_string(byte(227)) + "," +
                                         std::to_string(byte(228))
                                   : std::string("-"));
  return line;
}

std::string GameSim::StatusPacketText() const {
  ServerStatus s = Status();
  std::string name = s.name;
  // Blanks in the name become '+' so that it stays a single blank-separated item. "Gamesim Server"
  // becomes "Gamesim+Server".
  for (char& c : name)
    if (c == ' ') c = '+';
  return "zarnstatus name=" + name + " type=" + GameTypeName(s.gameType) + " Players = " + std::to_string(s.players) +
         " maxplayers=" + std::to_string(s.maxPlayers) + " password=" + (s.password ? "1" : "0") +
         " address=" + networkAddress_;
}

}  // namespace rp::testbed
