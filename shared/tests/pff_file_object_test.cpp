/*
 * Tests TPFFFileTool2 against archives built by BuildArchive and mission files written beside
 * them. ForEachEntry walks the directory records in order and hands each TPFFEntry to a callback.
 * CopyEntryTo, ReadMissionSummary and WriteMissionSummary then act on such entries or on names.
 * ForEachLooseMission offers the .bms files next to the archive under short 8.3-style names, and
 * reads and writes must find the long-named file again. LoadTextDictionary builds a section:key
 * lookup from a briefing entry. Every test works in its own ScratchDir.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/file_io.h"
#include "platform/testing/test_support.h"
#include "shared/tests/pff_test_archive.h"
#include "shared/unitPFFFileObject.h"

namespace rp {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveItem;
using testing::BuildArchive;
using testing::BuildBriefing;

// Writes the bytes with WriteFileAtomic and returns the full path for the tool to open.
std::string Write(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::string path = dir + "/" + name;
  platform::WriteFileAtomic(path, bytes);
  return path;
}

// Copies every entry the walk hands over, in walk order.
std::vector<TPFFEntry> AllEntries(TPFFFileTool2& tool) {
  std::vector<TPFFEntry> out;
  tool.ForEachEntry([&](TPFFFileTool2&, const TPFFEntry& e) { out.push_back(e); });
  return out;
}

// Counts the open descriptors through /proc/self/fd. The iterator holds one itself while counting,
// but it does so in every call, so two counts can be compared.
size_t OpenFdCount() {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd"); it != std::filesystem::directory_iterator(); ++it) ++n;
  return n;
}

// A mission header block with recognisable texts and type words at both possible places.
std::string MissionHeader(size_t size, uint32_t wordAt120, uint32_t wordAt136) {
  // Starts from zeros. "BMS" goes at 0, the title at 4 and the second text at 36. Type-word pairs
  // go at 120/124 and 136/140, each second word being the first plus 1. Letters fill from 150 to
  // the block size, so a reader using the wrong place or width gets different values.
  std::string h(size, '\0');
  std::memcpy(h.data(), "BMS", 3);
  std::memcpy(h.data() + 4, "Operation Dusk", 14);
  std::memcpy(h.data() + 36, "by Someone", 10);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 120), wordAt120);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 124), wordAt120 + 1);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 136), wordAt136);
  WriteLE32(reinterpret_cast<unsigned char*>(h.data() + 140), wordAt136 + 1);
  for (size_t i = 150; i < size; ++i) h[i] = static_cast<char>('a' + i % 26);
  return h;
}

TEST(PFFFileTool, WalksBothRecordSizesInOrder) {
  // Both record sizes must give the same names, sizes and data offset (20 for the first entry).
  // Only 36-byte records carry the Extra word, which BuildArchive fills with 0x33333333.
  for (uint32_t recordSize : {32u, 36u}) {
    SCOPED_TRACE(recordSize);
    std::string dir = testing::ScratchDir("walk" + std::to_string(recordSize));
    std::string path = Write(dir, "a.pff",
                             BuildArchive({{"one.bms", "1111"}, {"SIXTEENCHARSNAME", "22"}, {"", ""}}, recordSize));
    TPFFFileTool2 tool(path);
    auto entries = AllEntries(tool);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(PFFEntryName(entries[0]), "one.bms");
    EXPECT_EQ(entries[0].Size, 4u);
    EXPECT_EQ(entries[0].Offset, 20u);
    EXPECT_EQ(PFFEntryName(entries[1]), "SIXTEENCHARSNAME");  // no terminator, read whole
    EXPECT_EQ(PFFEntryName(entries[2]), "");                   // handed over like the others
    EXPECT_EQ(entries[0].Extra, recordSize == 32 ? 0u : 0x33333333u);
    // Directory() is the archive's folder with a trailing slash.
    EXPECT_EQ(tool.Directory(), dir + "/");
  }
}

TEST(PFFFileTool, EmptyOrShortArchivesHaveNoEntries) {
  std::string dir = testing::ScratchDir("empty");
  // A header with no records, a bare 4-byte "PFF3" and an empty file all walk to nothing instead
  // of failing.
  for (const std::string& bytes : {BuildArchive({}), std::string("PFF3"), std::string()}) {
    TPFFFileTool2 tool(Write(dir, "e.pff", bytes));
    EXPECT_TRUE(AllEntries(tool).empty());
  }
}

TEST(PFFFileTool, RejectsArchivesOutsideTheFormat) {
  std::string dir = testing::ScratchDir("bad");
  std::string big = BuildArchive({{"x.bms", "abc"}}, 36);
  // Byte 12 holds the record size; 40 is above the largest allowed size of 36.
  big[12] = 40;  // record size above 36
  std::string truncated = BuildArchive({{"x.bms", "abc"}, {"y.bms", "d"}}, 36);
  // Cutting 10 bytes leaves records or data past the end. Both bad archives must fail before the
  // first callback, so calls stays 0.
  truncated.resize(truncated.size() - 10);
  for (const auto& bytes : {big, truncated}) {
    TPFFFileTool2 tool(Write(dir, "b.pff", bytes));
    int calls = 0;
    EXPECT_THROW(tool.ForEachEntry([&](TPFFFileTool2&, const TPFFEntry&) { ++calls; }), EPFFFormatError);
    EXPECT_EQ(calls, 0);
  }
}

TEST(PFFFileTool, OpenErrorNamesTheFileAndNothingStaysOpen) {
  std::string dir = testing::ScratchDir("open");
  try {
    TPFFFileTool2 tool(dir + "/missing.pff");
    FAIL() << "no error";
  } catch (const EPFFFileError& e) {
    EXPECT_NE(std::string(e.what()).find("missing.pff"), std::string::npos);
  }
  TPFFFileTool2 tool(Write(dir, "a.pff", BuildArchive({{"a", "1"}, {"b", "2"}})));
  size_t before = OpenFdCount();
  // An exception thrown by the callback passes through ForEachEntry, and the file the walk opened
  // must be closed on the way out.
  EXPECT_THROW(tool.ForEachEntry([](TPFFFileTool2&, const TPFFEntry&) { throw std::runtime_error("stop"); }),
               std::runtime_error);
  EXPECT_EQ(OpenFdCount(), before);
}

TEST(PFFFileTool, CopiesEntriesToFilesAndMemory) {
  std::string dir = testing::ScratchDir("copy");
  // 3 MiB with one marked byte, so a copy that goes in pieces and misplaces one shows in the
  // comparison.
  std::string big(3 << 20, 'q');
  big[12345] = 'Z';
  TPFFFileTool2 tool(Write(dir, "c.pff", BuildArchive({{"big", big}, {"small", "hello"}, {"zero", ""}})));
  auto entries = AllEntries(tool);

  std::string mem = "prefix:";
  // Copying into a string appends; the existing prefix stays.
  tool.CopyEntryTo(entries[1], mem);
  EXPECT_EQ(mem, "prefix:hello");

  std::string out = dir + "/out.bin";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  tool.CopyEntryTo(entries[0], fd);
  tool.CopyEntryTo(entries[2], fd);  // size 0 adds nothing
  tool.CopyEntryTo(entries[1], fd);
  ::close(fd);
  // The zero-size entry in the middle adds nothing, so the file is the big entry followed directly
  // by "hello".
  EXPECT_EQ(platform::ReadFileBytes(out), big + "hello");
}

TEST(PFFFileTool, EntryPastTheEndIsAnError) {
  std::string dir = testing::ScratchDir("pastend");
  TPFFFileTool2 tool(Write(dir, "p.pff", BuildArchive({{"a", "abcdef"}})));
  TPFFEntry e = AllEntries(tool)[0];
  // A size of 1 MiB runs past the 6 data bytes and the archive end. The copy throws before
  // appending anything.
  e.Size = 1 << 20;
  std::string mem;
  EXPECT_THROW(tool.CopyEntryTo(e, mem), EPFFFormatError);
  EXPECT_TRUE(mem.empty());
}

TEST(PFFFileTool, LooseMissionsUseUpperCaseOrShortNames) {
  std::string dir = testing::ScratchDir("loose");
  std::string archive = Write(dir, "game.pff", BuildArchive({}));
  // Names that fit 8.3 are offered in upper case, and longer ones get ~N forms. Two long names
  // sharing a prefix get ~1 and ~2. "notes.txt" and the folder named folder.bms are not offered.
  for (const char* n : {"short.bms", "averylongmissionname.bms", "averylongmissionname2.BMS",
                        "exactly16chr.bms", "notes.txt"})
    Write(dir, n, "x");
  std::filesystem::create_directory(dir + "/folder.bms");
  TPFFFileTool2 tool(archive);
  std::vector<std::string> names;
  tool.ForEachLooseMission([&](TPFFFileTool2&, const TPFFEntry& e) {
    // Offset and Size 0 mark an entry as loose rather than inside the archive.
    EXPECT_EQ(e.Offset, 0u);
    EXPECT_EQ(e.Size, 0u);
    names.push_back(PFFEntryName(e));
  });
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"AVERYL~1.BMS", "AVERYL~2.BMS", "EXACTLY16CHR.BMS", "SHORT.BMS"}));
}

TEST(PFFFileTool, LooseMissionsAreReadAndWrittenUnderTheNamesTheyAreOfferedBy) {
  std::string dir = testing::ScratchDir("looseio");
  std::string archive = Write(dir, "game.pff", BuildArchive({}));
  const std::vector<std::string> files{"averylongmissionname.bms", "lower.bms"};
  // Both files get 544-byte headers with type words 100 and 200.
  for (const auto& n : files) Write(dir, n, MissionHeader(544, 100, 200));
  TPFFFileTool2 tool(archive);
  std::vector<TPFFEntry> offered;  // "AVERYL~1.BMS" and "LOWER.BMS"
  tool.ForEachLooseMission([&](TPFFFileTool2&, const TPFFEntry& e) { offered.push_back(e); });
  ASSERT_EQ(offered.size(), 2u);
  for (const auto& e : offered) {
    SCOPED_TRACE(PFFEntryName(e));
    EXPECT_EQ(tool.ReadMissionSummary(e, 1).Title, "Operation Dusk");
    // The write goes by the offered short name, but it must reach the long-named file: no new file
    // appears, and both originals start with "FwO" afterwards.
    tool.WriteMissionSummary(PFFEntryName(e), 1, 5, 0, 0);
    EXPECT_EQ(tool.ReadMissionSummary(e, 1).TypeWordB, 5u);
  }
  std::vector<std::string> left;
  for (const auto& de : fs::directory_iterator(dir)) left.push_back(de.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"averylongmissionname.bms", "game.pff", "lower.bms"}));
  for (const auto& n : files) EXPECT_EQ(platform::ReadFileBytes(dir + "/" + n).substr(0, 3), "FwO") << n;
}

TEST(PFFFileTool, ShortNamesFollowTheWindowsScheme) {
  struct Case {
    std::string longName;
    std::set<std::string> taken;
    std::string expect;
  } cases[] = {
      {"averylongmissionname.bms", {}, "AVERYL~1.BMS"},
      {"a very.long name.bmsx", {}, "AVERYL~1.BMS"},
      {"my+map;one.bms", {}, "MY_MAP~1.BMS"},
      {"longmissionname.bms", {"LONGMI~1.BMS", "LONGMI~2.BMS"}, "LONGMI~3.BMS"},
      {"noextensionatall", {}, "NOEXTE~1"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShortFileName(c.longName, c.taken), c.expect) << c.longName;

  // From the fifth clash on: two characters, four hex digits and "~1".
  std::string fifth = ShortFileName("longmissionname.bms", {"LONGMI~1.BMS", "LONGMI~2.BMS", "LONGMI~3.BMS", "LONGMI~4.BMS"});
  // Four clashes give a 12-character name: 2 letters, 4 hex digits, "~1" and ".BMS".
  ASSERT_EQ(fifth.size(), 12u);
  EXPECT_EQ(fifth.substr(0, 2), "LO");
  EXPECT_TRUE(std::all_of(fifth.begin() + 2, fifth.begin() + 6, [](char c) { return std::isxdigit(c); }));
  EXPECT_EQ(fifth.substr(6), "~1.BMS");
}

TEST(PFFFileTool, TextDictionaryFromTheBriefingEntryLaterOneWins) {
  std::string dir = testing::ScratchDir("dict");
  std::string older = BuildBriefing({{"TITLE", {{"m1", "Old title"}}}});
  // The later entry with the same name in other case wins. A lone CR becomes CR LF.
  std::string newer = BuildBriefing({{"TITLE", {{"m1", "Line one\rLine two"}, {"m2", "A\r\nB\rC"}}},
                                     {"DESC", {{"m1", "Plain"}}}});
  TPFFFileTool2 tool(Write(dir, "d.pff", BuildArchive({{"zarn2brief.bin", older}, {"x.bms", "x"},
                                                        {"ZARN2BRIEF.BIN", newer}})));
  auto dict = tool.LoadTextDictionary(0);
  EXPECT_EQ(dict->Lookup("TITLE:M1"), "Line one\r\nLine two");
  EXPECT_EQ(dict->Lookup("title:m1"), "Line one\r\nLine two");  // case does not matter
  EXPECT_EQ(dict->Lookup("TITLE:M2"), "A\r\nB\rC");              // already holds CR LF: unchanged
  EXPECT_EQ(dict->Lookup("DESC:M1"), "Plain");
  EXPECT_EQ(dict->Lookup("TITLE:M3"), "");
  // Mode 0 reads ZARN2BRIEF.BIN and mode 1 reads ZARN3BRIEF.BIN. A missing entry or an unmapped
  // mode gives an empty dictionary, not an error.
  EXPECT_EQ(tool.LoadTextDictionary(1)->Count(), 0u);  // ZARN3BRIEF.BIN is not there
  EXPECT_EQ(tool.LoadTextDictionary(7)->Count(), 0u);  // no briefing entry for this mode
}

TEST(PFFFileTool, TextDictionaryRejectsFilesOutsideTheLimits) {
  // Writes a little-endian word into a briefing at a byte offset, to damage a good file in one
  // place.
  auto le = [](std::string& s, size_t at, uint32_t v) { WriteLE32(reinterpret_cast<unsigned char*>(s.data() + at), v); };
  std::string good = BuildBriefing({{"A", {{"k1", "t1"}}}, {"B", {{"k2", "t2"}}}});
  ASSERT_EQ(TResourceTextDictionary(good).Lookup("b:k2"), "t2");

  // A key list that ends early at an empty name stays within the limits (three texts, three
  // keys counted): the texts behind the empty name have no key.
  TResourceTextDictionary early(BuildBriefing({{"A", {{"k1", "t1"}, {"", "t2"}, {"k3", "t3"}}}}));
  EXPECT_EQ(early.Count(), 1u);
  EXPECT_EQ(early.Lookup("a:k1"), "t1");
  EXPECT_EQ(early.Lookup("A:K3"), "");

  std::string badSection = good;
  // Offset 40 is the second text's section index; section numbers run 0 and 1, so 2 is out of
  // range.
  le(badSection, 16 + 16 + 8, 2);  // second text names section 2 of 2
  std::string tooManyTexts = good;
  le(tooManyTexts, 16 + 16 + 8, 0);  // both texts in section A, which has one key
  std::string badTable = good;
  // Byte 4 holds a table word; 0x7fffffff is far beyond the file.
  le(badTable, 4, 0x7fffffff);
  for (const auto& bytes : {badSection, tooManyTexts, badTable, std::string("short")}) {
    TResourceTextDictionary dict;
    // A failed load leaves the dictionary empty, with no partial keys kept.
    EXPECT_THROW(dict.LoadFromStream(bytes), EPFFFormatError);
    EXPECT_EQ(dict.Count(), 0u);
  }
}

TEST(PFFFileTool, ReadsMissionSummariesByLayout) {
  struct Case {
    uint32_t recordSize;
    int gameMode;
    size_t block;
    uint32_t expectA;
  } cases[] = {{32, 0, 520, 100}, {36, 2, 544, 100}, {36, 3, 544, 200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.gameMode);
    std::string dir = testing::ScratchDir("summary");
    std::string header = MissionHeader(c.block, 100, 200);
    // The entry flagged true holds no data and is read from the file of that name beside the
    // archive. Removing that file later turns its read into EPFFFileError.
    TPFFFileTool2 tool(Write(dir, "m.pff", BuildArchive({{"pad", "xyz"}, {"m1.bms", header}, {"LOOSE.BMS", "", true}},
                                                        c.recordSize)));
    Write(dir, "LOOSE.BMS", header);
    for (const auto& e : AllEntries(tool)) {
      if (PFFEntryName(e) == "pad") continue;
      TMissionSummary s = tool.ReadMissionSummary(e, c.gameMode);
      EXPECT_EQ(s.Title, "Operation Dusk");
      EXPECT_EQ(s.SecondText, "by Someone");
      EXPECT_EQ(s.TypeWordA, c.expectA);
      EXPECT_EQ(s.TypeWordB, c.expectA + 1);
    }
    std::filesystem::remove(dir + "/LOOSE.BMS");
    EXPECT_THROW(tool.ReadMissionSummary(AllEntries(tool)[2], c.gameMode), EPFFFileError);
  }
}

TEST(PFFFileTool, WriteMissionSummaryChangesOnlyTheStatedBytes) {
  std::string dir = testing::ScratchDir("write");
  std::string header = MissionHeader(544, 100, 200);
  std::string archive = Write(dir, "w.pff", BuildArchive({{"pad", "xyz"}, {"m1.bms", header}}));
  Write(dir, "loose.bms", header + "tail");
  TPFFFileTool2 tool(archive);
  // The data offset of m1.bms inside the archive, needed by the write and by the byte check.
  const uint32_t offset = AllEntries(tool)[1].Offset;

  std::string before = platform::ReadFileBytes(archive);
  tool.WriteMissionSummary("m1.bms", 3, 0x55, 0, offset);
  std::string after = platform::ReadFileBytes(archive);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    // Mode 3 may change only the first three bytes and the two words at 136..143.
    bool stated = (i >= offset && i < offset + 3) || (i >= offset + 136 && i < offset + 144);
    if (!stated) {
      ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
  }
  EXPECT_EQ(after.substr(offset, 3), "FwO");
  TMissionSummary s = tool.ReadMissionSummary(AllEntries(tool)[1], 3);
  EXPECT_EQ(s.TypeWordA, 0u);
  EXPECT_EQ(s.TypeWordB, 0x55u);

  // With offset 0 the loose file of that name is written in place. Its word at 120 gets the fourth
  // argument and its word at 124 the third. The 4-byte tail is kept, so the size stays the same.
  tool.WriteMissionSummary("loose.bms", 1, 7, 9, 0);
  std::string loose = platform::ReadFileBytes(dir + "/loose.bms");
  EXPECT_EQ(loose.substr(0, 3), "BMS");
  EXPECT_EQ(ReadLE32(reinterpret_cast<const unsigned char*>(loose.data() + 120)), 9u);
  EXPECT_EQ(ReadLE32(reinterpret_cast<const unsigned char*>(loose.data() + 124)), 7u);
  EXPECT_EQ(loose.size(), header.size() + 4);

  // A header too short for its block is refused and left as it was.
  Write(dir, "stub.bms", "FwO stub");
  // "FwO stub" is 8 bytes, shorter than a summary block.
  EXPECT_THROW(tool.WriteMissionSummary("stub.bms", 1, 1, 1, 0), EPFFFormatError);
  EXPECT_EQ(platform::ReadFileBytes(dir + "/stub.bms"), "FwO stub");
  EXPECT_THROW(tool.WriteMissionSummary("absent.bms", 1, 1, 1, 0), EPFFFileError);

  // Loose mission names are plain file names beside the archive; path parts are refused.
  fs::create_directories(dir + "/sub");
  Write(dir + "/sub", "m.bms", header);
  // Names with '/', '\\' or ".." are refused for writes and for reads of a named entry. The file
  // in sub stays unchanged.
  for (const std::string name : {"sub/m.bms", "../write/loose.bms", "..", "sub\\m.bms"}) {
    EXPECT_THROW(tool.WriteMissionSummary(name, 1, 1, 1, 0), EPFFFormatError) << name;
    TPFFEntry e{};
    SetPFFEntryName(e, name);
    EXPECT_THROW(tool.ReadMissionSummary(e, 1), EPFFFormatError) << name;
  }
  EXPECT_EQ(platform::ReadFileBytes(dir + "/sub/m.bms"), header);
}

}  // namespace
}  // namespace rp
