/*
 * Exercises the game-table and address helpers from unitZarnToolsBasic: the byte layout and the
 * six built-in rows of TGameDefinition, address normalising, scrambling and filtering, loading and
 * writing the table file, and the per-row install directory with the files found under it.
 * GameTable() and the install-directory cache are process-wide state. The table-file tests replace
 * GameTable() through LoadGameTableAtStartup, so the InstallDir fixture resets both before each of
 * its tests. Every test that touches disk works in its own ScratchDir.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "shared/unitZarnToolsBasic.h"

namespace rp {
namespace {

// The offsets fix the struct to the record layout of the table file, so a field that is added,
// resized or reordered moves these numbers and breaks files written earlier.
TEST(GameDefinition, RecordLayoutMatchesTheTableFile) {
  EXPECT_EQ(offsetof(TGameDefinition, key), 4u);
  EXPECT_EQ(offsetof(TGameDefinition, favoritesFile), 202u);
  EXPECT_EQ(offsetof(TGameDefinition, lobbyPublic), 235u);
  EXPECT_EQ(offsetof(TGameDefinition, joinPublic), 493u);
  EXPECT_EQ(offsetof(TGameDefinition, startPage), 887u);
  EXPECT_EQ(offsetof(TGameDefinition, port), 1016u);
  EXPECT_EQ(offsetof(TGameDefinition, switches), 1020u);
  EXPECT_EQ(offsetof(TGameDefinition, hasAcpStatus), 1149u);
  EXPECT_EQ(offsetof(TGameDefinition, queryLength), 1152u);
  EXPECT_EQ(offsetof(TGameDefinition, unpackLowBits), 1160u);
  EXPECT_EQ(offsetof(TGameDefinition, queryPacket), 1164u);
  EXPECT_EQ(offsetof(TGameDefinition, scrambleKey), 1204u);
}

TEST(GameDefinition, BuiltInRowsCarryTheirGames) {
  auto t = BuiltInGameTable();
  // Later indexes up to 5 rely on exactly six rows.
  ASSERT_EQ(t.size(), 6u);
  EXPECT_EQ(t[1].title.str(), "Stormline Ironveil");
  EXPECT_EQ(t[5].appPathName.str(), "zarn2104.exe");
  EXPECT_EQ(t[3].port, 17479);
  EXPECT_EQ(t[3].queryLength, 28);
  EXPECT_EQ(t[3].queryPacket[24], 0x04);
  EXPECT_EQ(t[3].queryPacket[26], 0x01);
  EXPECT_EQ(t[2].queryPacket[0], 0x9c);
  EXPECT_EQ(std::string(t[4].scrambleKey), "5120946:2068:1409:762");
  EXPECT_EQ(t[5].joinPrivate.str(), t[5].joinPublic.str());
  EXPECT_NE(t[0].lobbyPublic.str().find(".example/ZARN2QQLOBBY8Q.HTM"), std::string::npos);
  EXPECT_EQ(t[0].startPage.str(), "");
  // An unknown key gives -1 rather than throwing.
  EXPECT_EQ(GameIndexOfKey("ZARN5"), 3);
  EXPECT_EQ(GameIndexOfKey("zarn9"), -1);
}

TEST(Address, Normalisation) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"10.0.0.1", "10.0.0.1       :3568 "},
      {"10.0.0.1:17478", "10.0.0.1       :17478"},
      {" 192.168.1.20 : 3568 ", "192.168.1.20   :3568 "},
      {"1.2.3.4:5", "1.2.3.4        :5    "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormalizeAddress(c.in), c.out) << c.in;
    EXPECT_EQ(NormalizeAddress(c.in).size(), 21u);
  }
}

// A bracketed segment number names the field that is not numeric: 1 to 4 for the octets, 5 for the
// port. A wrong count of dots gives the message without a segment.
TEST(Address, NormalisationFailures) {
  struct Case {
    std::string in;
    const char* error;
  } cases[] = {
      {"10.0.0.x", "Not a valid IP:Port number [segment 4]."},
      {"10.0.0:3568", "Not a valid IP:Port number."},
      {"a.0.0.1:1", "Not a valid IP:Port number [segment 1]."},
      {"1.2.3.4:port", "Not a valid IP:Port number [segment 5]."},
      {"1.2.3.4.5:6", "Not a valid IP:Port number."},
      // the text ends at a zero byte, whatever follows it
      {std::string("1.2.3.4\0:5", 10), "Not a valid IP:Port number."},
      {std::string("1.2\0.3.4:5", 10), "Not a valid IP:Port number."},
  };
  for (const auto& c : cases) {
    // ADD_FAILURE marks the case as failed if nothing is thrown. An exception that is not a
    // runtime_error escapes and fails the whole test.
    try {
      NormalizeAddress(c.in);
      ADD_FAILURE() << "no error for " << c.in;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error) << c.in;
    }
  }
}

// With no ":" in the input, the port half still comes back as the default 3568.
TEST(Address, SplitGivesTrimmedHalves) {
  std::string host, port;
  SplitAddress("10.1.2.3", host, port);
  EXPECT_EQ(host, "10.1.2.3");
  EXPECT_EQ(port, "3568");
}

// Each row's key is checked against each address. Decoding must give the normalised address both
// from the bare nk and from nk inside a "NK=...&CK=...&" query string.
TEST(Address, ScrambleRoundTripsForEveryRow) {
  const char* addresses[] = {"10.0.0.1", "255.255.255.255:65535", "127.0.0.1:17479", "8.8.4.4 : 3568"};
  for (int32_t row = 0; row < GameCount(); ++row) {
    for (const char* a : addresses) {
      std::string nk = EncodeGridmoorKey(a, row);
      EXPECT_EQ(DecodeGridmoorKey(nk, row), NormalizeAddress(a));
      EXPECT_EQ(DecodeGridmoorKey("NK=" + nk + "&CK=abc&", row), NormalizeAddress(a));
    }
  }
  // The address is normalised before it is scrambled, so spacing around ":" cannot change the key.
  EXPECT_EQ(EncodeGridmoorKey("10.0.0.1 : 17478", 1), EncodeGridmoorKey("10.0.0.1:17478", 1));
  // The row selects the scrambling key, so the same address gives different keys under rows 0 and
  // 4.
  EXPECT_NE(EncodeGridmoorKey("10.0.0.1", 0), EncodeGridmoorKey("10.0.0.1", 4));  // different keys
}

TEST(Address, ConnectKeyNameFilterAndColours) {
  // The CK value is trimmed, and a missing CK gives an empty string.
  EXPECT_EQ(ExtractConnectKey("NK=abc&CK= 12345 &x=1"), "12345");
  EXPECT_EQ(ExtractConnectKey("NK=abc"), "");
  // The string is built with an explicit length so the zero byte reaches the filter. Control bytes
  // and 0x81, 0x8d, 0x8f, 0x90 and 0x9d are dropped, 0xe9 is kept, and nothing after the zero byte
  // survives.
  EXPECT_EQ(FilterServerName(std::string("A\x01" "b\x7f" "c\x81\x8d\x8f\x90\x9d" "d\xe9\0tail", 15)), "Abcd\xe9");
  // Each "~digit" pair is removed and the ends are trimmed, while a "~" with no digit after it
  // stays.
  EXPECT_EQ(StripColorCodes(" ~1Red~9 Team~ "), "Red Team~");
  EXPECT_EQ(GameTypeName(5), "CTF");
  // A type number with no name gives "UNK".
  EXPECT_EQ(GameTypeName(12), "UNK");
}

TEST(GameTableFile, GenbinWritesWhatLoadsBackExactly) {
  std::string dir = testing::ScratchDir("genbin") + "/";
  std::string msg;
  // The "/GENBIN" argument writes the built-in table into dir and then loads it back from there.
  ASSERT_EQ(LoadGameTableAtStartup({"zarn3", "/GENBIN"}, dir, msg), 0) << msg;
  auto built = BuiltInGameTable();
  ASSERT_EQ(GameTable().size(), built.size());
  for (size_t i = 0; i < built.size(); ++i) {
    // memcmp compares whole records, padding included, so the file round trip must keep every
    // byte.
    EXPECT_EQ(std::memcmp(&GameTable()[i], &built[i], sizeof(TGameDefinition)), 0) << "row " << i;
  }
  std::string bytes = platform::ReadFileBytes(dir + kTableFileName);
  // The file is a 10-byte header (2-byte signature, record count, record size) followed by six
  // records of 1228 bytes.
  EXPECT_EQ(bytes.size(), 10u + 6 * 1228);
  EXPECT_EQ(bytes.substr(0, 2), "VT");
}

TEST(GameTableFile, EachFailureStopsWithItsMessage) {
  std::string dir = testing::ScratchDir("badtable") + "/";
  const std::string prefix =
      "Installation does not appear to be complete.\r\n\r\nUnable to load ZARNPADCFG.BIN configuration.\r\nReason:\r\n";
  std::string msg;
  // With no file present, the loader returns 1 and uses the "Unable to locate" message instead of
  // the "Unable to load ... Reason:" prefix.
  EXPECT_EQ(LoadGameTableAtStartup({}, dir, msg), 1);
  EXPECT_EQ(msg, "Installation does not appear to be complete.\r\n\r\nUnable to locate ZARNPADCFG.BIN configuration.");

  // Builds a header in host byte order: 2 signature bytes, a 32-bit record count, then a 32-bit
  // record size.
  auto header = [](const char* sig, int32_t count, int32_t size) {
    std::string s(sig, 2);
    s.append(reinterpret_cast<const char*>(&count), 4);
    s.append(reinterpret_cast<const char*>(&size), 4);
    return s;
  };
  struct Case {
    std::string bytes;
    const char* reason;
  } cases[] = {
      {header("XX", 6, 1228), "File data signature is not correct."},
      {header("VT", 6, 1200), "Configuration file does not match software version."},
      {header("VT", 11, 1228), "Configuration file appears to be corrupt."},
      {header("VT", 0, 1228), "Configuration file appears to be corrupt."},
      {header("VT", 2, 1228) + std::string(1228, '\0'), "Stream read error"},
      {"V", "Stream read error"},
  };
  // Each case overwrites the same file, so a case never sees an earlier case's bytes.
  for (const auto& c : cases) {
    platform::WriteFileAtomic(dir + kTableFileName, c.bytes);
    EXPECT_EQ(LoadGameTableAtStartup({}, dir, msg), 1);
    EXPECT_EQ(msg, prefix + c.reason);
  }
}

class InstallDir : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInstallDirCache();
    GameTable() = BuiltInGameTable();
    dir_ = testing::ScratchDir("game");
  }
  std::string dir_;
};

TEST_F(InstallDir, NotInstalledUntilSetThenFound) {
  // GameInstallDir throws until a directory has been set for the row.
  EXPECT_THROW(GameInstallDir(1), EZarn2NotInstalled);
  EXPECT_FALSE(IsGameInstalled(1));
  SetGameInstallDir(1, dir_ + "/");
  EXPECT_EQ(GameInstallDir(1), dir_ + "/");
  EXPECT_EQ(GameExePath(1), dir_ + "/zarniv.exe");
  EXPECT_EQ(GameConfigFilePath(1), dir_ + "/zarniv.cfg");
  // IsGameInstalled also needs the executable to exist, not just a directory that has been set.
  EXPECT_FALSE(IsGameInstalled(1));  // the executable is not there yet
  std::ofstream(dir_ + "/zarniv.exe") << "x";
  EXPECT_TRUE(IsGameInstalled(1));
  // another row under another App Paths name stays unknown
  EXPECT_THROW(GameInstallDir(5), EZarn2NotInstalled);
}

// Only regular files directly inside the cache folder are deleted. Subfolders and files elsewhere
// in the install directory stay.
TEST_F(InstallDir, ClearCacheRemovesOnlyPlainFiles) {
  SetGameInstallDir(0, dir_);
  std::filesystem::create_directories(dir_ + "/cache/sub");
  std::ofstream(dir_ + "/cache/a.dat") << "1";
  std::ofstream(dir_ + "/cache/b") << "2";
  std::ofstream(dir_ + "/keep.txt") << "3";
  ClearGameCache(0);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/cache/a.dat"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/cache/b"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/cache/sub"));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/keep.txt"));
}

// The player name is read from offset 12 of plyr.sav. "Unknown" comes back for a missing file, a
// file shorter than the record, and a row with no directory set.
TEST_F(InstallDir, PlayerNameFromPlayerFile) {
  SetGameInstallDir(2, dir_);
  EXPECT_EQ(PlayerNameOf(2), "Unknown");  // missing file
  std::string rec(10556, '\0');
  rec.replace(12, 6, "Ranger");
  platform::WriteFileAtomic(dir_ + "/plyr.sav", rec);
  EXPECT_EQ(PlayerNameOf(2), "Ranger");
  platform::WriteFileAtomic(dir_ + "/plyr.sav", rec.substr(0, 100));  // short file
  EXPECT_EQ(PlayerNameOf(2), "Unknown");
  EXPECT_EQ(PlayerNameOf(5), "Unknown");
}

// A line whose key only starts with the name (game_res_x) also matches, commented lines and lines
// without "=" are skipped, and the integer form gives 0 when the value is missing or not a number.
TEST_F(InstallDir, ReadConfigValueTakesTheFirstMatchingLine) {
  SetGameInstallDir(0, dir_);
  struct Case {
    const char* file;
    const char* value;
    int32_t integer;
  } cases[] = {
      {"game_res = 6\r\n", "6", 6},
      {"// game_res\r\ngame_res\r\ngame_res=7\r\n", "7", 7},
      {"game_res_x = 2\r\ngame_res = 6\r\n", "2", 2},
      {"other = 1\r\n", "", 0},
      {"game_res = fast\r\n", "fast", 0},
  };
  for (const auto& c : cases) {
    platform::WriteFileAtomic(dir_ + "/zarn2.cfg", c.file);
    EXPECT_EQ(ReadConfigValue(0, "game_res"), c.value) << c.file;
    EXPECT_EQ(ReadConfigInteger(0, "game_res"), c.integer) << c.file;
  }
  std::filesystem::remove(dir_ + "/zarn2.cfg");
  // A missing config file makes ReadConfigValue throw instead of returning empty.
  EXPECT_THROW(ReadConfigValue(0, "game_res"), std::exception);
}

TEST(MergeConfig, ReplacesFirstMatchAppendsTheRestInReverse) {
  std::string dir = testing::ScratchDir("merge");
  std::string file = dir + "/game.cfg";
  // MergeConfigLines does nothing when the file does not exist.
  MergeConfigLines(file, {"a=1"});
  EXPECT_FALSE(platform::FileExists(file));  // only existing files are merged

  platform::WriteFileAtomic(file, "// no_anim = 5\r\nNO_ANIM=0\r\nname = x\r\nno_anim = 9\r\n");
  // Blank, "//" and "="-less input lines are ignored. The first active line whose key matches
  // case-insensitively (NO_ANIM=0) is rewritten with the key padded to 17 columns, and later
  // duplicates stay. Keys with no match are appended in reverse input order.
  MergeConfigLines(file, {"no_anim=1", "  ", "// skip=1", "nokey", "new_one = a", "new_two=b"});
  EXPECT_EQ(platform::ReadFileBytes(file),
            "// no_anim = 5\r\n"
            "no_anim          = 1\r\n"
            "name = x\r\n"
            "no_anim = 9\r\n"
            "new_two          = b\r\n"
            "new_one          = a\r\n");

  // a value longer than any line buffer is kept whole
  const std::string longValue(3000, 'v');
  MergeConfigLines(file, {"name=" + longValue});
  EXPECT_NE(platform::ReadFileBytes(file).find("name             = " + longValue + "\r\n"), std::string::npos);
}

}  // namespace
}  // namespace rp
