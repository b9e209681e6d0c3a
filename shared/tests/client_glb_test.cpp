// GLB server lists: scrambling round trip, parsing, groups, the XML copy and its escaping,
// parse errors, and the downloads over HTTP.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/testing/test_support.h"
#include "shared/tests/client_http_server.h"
#include "shared/unitGridmoorGLB.h"
#include "shared/unitZarnToolsBasic.h"
#include "shared/xml_document.h"

namespace rp {
namespace {

// Little-endian bytes, converted through uint32_t so negative values keep their two's-complement
// bits. For example, 3 gives 03 00 00 00.
std::string I32(int32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
  return s;
}

// One server row for Data. The dotted ip is packed into one integer, data1 and data2 share another
// (data2 shifted 16 bits), and values follow the chunk's field list.
struct Record {
  int32_t rid;
  std::string ip;  // dotted
  int32_t data1, data2;
  std::vector<std::string> values;
};

// Builds GLB files the way the service does, before scrambling.
class GlbBuilder {
 public:
  // The STRS size is 4 + the string bytes, covering the count field. Each name is written as byte
  // 1, the name, then NUL.
  explicit GlbBuilder(const std::vector<std::string>& names) {
    bytes_ = "GLB " + I32(3) + "pad";
    std::string strings;
    for (const auto& n : names) strings += std::string("\1", 1) + n + std::string("\0", 1);
    bytes_ += "STRS" + I32(static_cast<int32_t>(4 + strings.size())) + I32(static_cast<int32_t>(names.size())) + strings;
  }
  // The DATA chunk is written with size 0, the field and record counts, a zero, the field indices
  // into the STRS names, then the records. The ip's first octet goes in the lowest byte, and each
  // value ends with NUL.
  GlbBuilder& Data(const std::vector<int32_t>& fields, const std::vector<Record>& records) {
    std::string body;
    for (int32_t f : fields) body += I32(f);
    for (const Record& r : records) {
      unsigned a, b, c, d;
      std::sscanf(r.ip.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
      body += I32(r.rid) + I32(static_cast<int32_t>(a | b << 8 | c << 16 | d << 24)) + I32(r.data1 | r.data2 << 16);
      for (const auto& v : r.values) body += v + std::string("\0", 1);
    }
    bytes_ += "DATA" + I32(0) + I32(static_cast<int32_t>(fields.size())) + I32(static_cast<int32_t>(records.size())) +
              I32(0) + body;
    return *this;
  }
  // The PLYR size is 8 + body, covering rid and count. Each name is followed by NUL and byte 1,
  // which is what lets a tab survive inside a name.
  GlbBuilder& Players(int32_t rid, const std::vector<std::string>& names) {
    std::string body;
    for (const auto& n : names) body += n + std::string("\0\1", 2);
    bytes_ += "PLYR" + I32(static_cast<int32_t>(8 + body.size())) + I32(rid) + I32(static_cast<int32_t>(names.size())) + body;
    return *this;
  }
  GlbBuilder& Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
  }
  // Every built file ends with the four bytes "XXXX" after its last chunk.
  std::string Plain() const { return bytes_ + "XXXX"; }
  std::string Scrambled() const {
    std::string s = Plain();
    ScrambleGlb(s);
    return s;
  }

 private:
  std::string bytes_;
};

std::string WriteGlb(const std::string& name, const std::string& bytes) {
  std::string path = rp::testing::ScratchDir("glb") + "/" + name;
  platform::WriteFileAtomic(path, bytes);
  return path;
}

// Four DATA chunks give four groups. The second lists fields 0, 2, 1, so its values fill name, map
// and gametype. Quotes, é, <, > and & exercise escaping, and the players attach to rid 101.
GlbBuilder Sample() {
  GlbBuilder b({"name", "gametype", "map"});
  b.Data({0, 1}, {{101, "10.0.0.1", 7, 9, {"Alpha", "CTF"}}, {102, "10.0.0.2", 0, 0, {"Bravo \"B\"", "DM"}}})
      .Players(101, {"ann", std::string("b\tob", 4)})
      .Data({0, 2, 1}, {{201, "192.168.1.20", 1, 2, {"Caf\xE9 <1>", "base&camp", "A&D"}}})
      .Data({0}, {{301, "10.0.0.3", 0, 0, {"Delta"}}})
      .Data({0}, {{401, "10.0.0.4", 0, 0, {"Echo"}}});
  return b;
}

TEST(GlbTest, ScramblingRoundTripsAndChangesTheBytes) {
  std::string plain = Sample().Plain();
  std::string s = plain;
  ScrambleGlb(s);
  EXPECT_NE(s, plain);
  DescrambleGlb(s);
  EXPECT_EQ(s, plain);
}

// Group numbers count DATA chunks from 0. "map" reads empty where a chunk lacks that field.
// ShiftGroups turns {0,0,1,2,3} into {0,0,0,1,2}.
TEST(GlbTest, ParsesServersPlayersAndGroups) {
  TGlbReader reader(WriteGlb("a.glb", Sample().Scrambled()));
  EXPECT_EQ(reader.Strings(), (std::vector<std::string>{"name", "gametype", "map"}));
  const auto& items = reader.Servers().Items();
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0]->rid, 101);
  EXPECT_EQ(items[0]->ip, "10.0.0.1");
  EXPECT_EQ(items[0]->data1, 7);
  EXPECT_EQ(items[0]->data2, 9);
  EXPECT_EQ(items[0]->Value("gametype"), "CTF");
  EXPECT_EQ(items[0]->Value("map"), "");
  EXPECT_EQ(items[0]->players, (std::vector<std::string>{"ann", std::string("b\tob", 4)}));
  EXPECT_EQ(items[2]->ip, "192.168.1.20");
  std::vector<int32_t> groups;
  for (const auto& s : items) groups.push_back(s->group);
  EXPECT_EQ(groups, (std::vector<int32_t>{0, 0, 1, 2, 3}));
  TGlbReader shifted(WriteGlb("a.glb", Sample().Scrambled()));
  shifted.ShiftGroups();
  groups.clear();
  for (const auto& s : shifted.Servers().Items()) groups.push_back(s->group);
  EXPECT_EQ(groups, (std::vector<int32_t>{0, 0, 0, 1, 2}));
}

// Lines end in CRLF. rid, data1, data2, ip and group come first, then the names in STRS order. The
// tab in a player name becomes '?', é becomes &#233;, and in EscapeGlbValue byte 01 becomes '?'
// while 7F is kept.
TEST(GlbTest, WritesTheXmlCopyWithEscaping) {
  TGlbReader reader(WriteGlb("a.glb", Sample().Scrambled()));
  reader.ShiftGroups();
  std::string path = rp::testing::ScratchDir("glbxml") + "/dsrdservers.xml";
  reader.WriteXml(path);
  std::string text = platform::ReadFileBytes(path);
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>\r\n"
      "<serverlist>\r\n"
      "<server rid=\"101\" data1=\"7\" data2=\"9\" ip=\"10.0.0.1\" group=\"0\" name=\"Alpha\" gametype=\"CTF\" "
      "map=\"\"><p name=\"ann\"/><p name=\"b?ob\"/></server>\r\n"
      "<server rid=\"102\" data1=\"0\" data2=\"0\" ip=\"10.0.0.2\" group=\"0\" name=\"Bravo &quot;B&quot;\" "
      "gametype=\"DM\" map=\"\"></server>\r\n"
      "<server rid=\"201\" data1=\"1\" data2=\"2\" ip=\"192.168.1.20\" group=\"0\" name=\"Caf&#233; &lt;1&gt;\" "
      "gametype=\"A&amp;D\" map=\"base&amp;camp\"></server>\r\n"
      "<server rid=\"301\" data1=\"0\" data2=\"0\" ip=\"10.0.0.3\" group=\"1\" name=\"Delta\" gametype=\"\" "
      "map=\"\"></server>\r\n"
      "<server rid=\"401\" data1=\"0\" data2=\"0\" ip=\"10.0.0.4\" group=\"2\" name=\"Echo\" gametype=\"\" "
      "map=\"\"></server>\r\n"
      "</serverlist>\r\n";
  EXPECT_EQ(text, expected);
  EXPECT_EQ(EscapeGlbValue(std::string("a\tb\nc\rd'e\x01\x7F", 11)), "a&#009;b&#010;c&#013;d&apos;e?\x7F");
}

// Only the wrong magic gives kGlbNotGlb. An unknown tag, players for unknown rid 999, a cut at 60
// bytes, and field index 5 with one name all give the parse error.
TEST(GlbTest, DamagedFilesFailWithTheirTexts) {
  GlbBuilder ok({"name"});
  std::string notGlb = "XLB " + ok.Plain().substr(4);
  ScrambleGlb(notGlb);
  GlbBuilder badTag({"name"});
  badTag.Raw("ABCD");
  GlbBuilder unknownPlayers({"name"});
  unknownPlayers.Players(999, {"x"});
  // Cut before scrambling, so descrambling succeeds and only the structure is damaged.
  std::string truncated = Sample().Plain().substr(0, 60);
  ScrambleGlb(truncated);
  GlbBuilder badField({"name"});
  badField.Data({5}, {{1, "1.2.3.4", 0, 0, {"v"}}});
  const std::pair<std::string, std::string> cases[] = {
      {notGlb, kGlbNotGlb},
      {badTag.Scrambled(), kGlbParseError},
      {unknownPlayers.Scrambled(), kGlbParseError},
      {truncated, kGlbParseError},
      {badField.Scrambled(), kGlbParseError},
  };
  for (const auto& [bytes, text] : cases) {
    try {
      TGlbReader reader(WriteGlb("bad.glb", bytes));
      ADD_FAILURE() << "parsed a damaged file";
    } catch (const EGlbError& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
  }
}

// Stored files whose names contain ".plain." are kept unscrambled and get scrambled here before
// use.
std::string Repro(const std::string& name) {
  std::string bytes = rp::testing::SourceFile("shared/tests/data/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  if (name.find(".plain.") != std::string::npos) ScrambleGlb(bytes);
  return bytes;
}

// Lists whose XML copy would take minutes and gigabytes fail as damaged files, quickly.
TEST(GlbTest, CostlyListsFailWithTheParseError) {
  std::vector<std::string> longNames;
  for (int i = 0; i < 1000; ++i) longNames.push_back("n" + std::to_string(i) + std::string(60, 'x'));
  GlbBuilder wide(longNames);
  std::vector<int32_t> fields{0};
  std::vector<Record> records;
  for (int32_t r = 0; r < 600; ++r) records.push_back({r, "10.0.0.1", 0, 0, {"v"}});
  wide.Data(fields, records);  // 600 servers x 1,000 names: past the bound on the XML copy
  // A single field name of 65 bytes must fail the same way.
  GlbBuilder longName({std::string(65, 'n')});
  const std::pair<std::string, std::string> cases[] = {
      {"glb_xml_blowup.glb", Repro("glb_xml_blowup.glb")},
      {"glb_xml_blowup.plain.glb", Repro("glb_xml_blowup.plain.glb")},
      {"1,000 long names", wide.Scrambled()},
      {"a name of 65 bytes", longName.Scrambled()},
  };
  // The reader or WriteXml may throw, and either must give kGlbParseError. A failure is recorded
  // only when the copy gets written.
  for (const auto& [what, bytes] : cases) {
    try {
      TGlbReader reader(WriteGlb("big.glb", bytes));
      std::string path = rp::testing::ScratchDir("bigxml") + "/dsrdservers.xml";
      reader.WriteXml(path);
      ADD_FAILURE() << what << ": written";
    } catch (const EGlbError& e) {
      EXPECT_EQ(std::string(e.what()), kGlbParseError) << what;
    }
  }
}

// Field names that are no XML names, repeat or would take a fixed attribute's place are left out,
// so the copy always loads and no name can add markup.
TEST(GlbTest, XmlCopyHoldsOnlyValidUniqueNames) {
  // Only the first "name" stays. "IP" survives because it differs in case from the fixed ip. Names
  // with a space, a leading digit, a colon, xmlns, markup, non-ASCII bytes or no text are dropped,
  // as is rid.
  EXPECT_EQ(GlbXmlNames({"name", "game type", "name", "rid", "IP", "9lives", "a:b", "xmlns", "map\"/><x y=\"",
                         "ok-1.x_", "caf\xE9", ""}),
            (std::vector<std::string>{"name", "IP", "ok-1.x_"}));
  // Even these files must give an XML copy that loads and has one server element per server read.
  for (const char* file : {"glb_fieldname_blank.glb", "glb_fieldname_breaks_xml.plain.glb"}) {
    TGlbReader reader(WriteGlb("names.glb", Repro(file)));
    std::string path = rp::testing::ScratchDir("namesxml") + "/dsrdservers.xml";
    reader.WriteXml(path);
    TXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(path)) << file;
    EXPECT_EQ(ChildElements(doc.Root(), "server").size(), reader.Servers().Items().size()) << file;
  }
}

using testing::LobbyServer;

// The page's gamelisturl gives the GLB address, and the join link's href up to "@RID@" is returned
// as the prefix.
TEST(GlbDownloadTest, DownloadsTheListNamedByTheLobbyPage) {
  LobbyServer lobby;
  std::string glb = Sample().Scrambled();
  std::string page = "<html><applet><param name=x gamelisturl=\"" + lobby.Url("/lists/dsr.glb") +
                     "\"></applet><a href=\"http://join.example/dsrjoin.htm?RID=@RID@\">join</a></html>";
  lobby.Server().Get("/lobby.htm", [&](const httplib::Request&, httplib::Response& r) { r.set_content(page, "text/html"); });
  lobby.Server().Get("/lists/dsr.glb", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content(glb, "application/octet-stream");
  });
  lobby.Server().Get("/nolist.htm", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content("<html>nothing here</html>", "text/html");
  });
  lobby.Server().Get("/brokenlist.htm", [&](const httplib::Request&, httplib::Response& r) {
    r.set_content("gamelisturl=\"" + lobby.Url("/missing.glb") + "\" \"x@RID@", "text/html");
  });
  std::string dir = rp::testing::ScratchDir("download");
  std::string path = dir + "/dsrd.glb";
  EXPECT_EQ(DownloadServerList(lobby.Url("/lobby.htm"), path), "http://join.example/dsrjoin.htm?RID=");
  // The GLB bytes are stored exactly as served, still scrambled.
  EXPECT_EQ(platform::ReadFileBytes(path), glb);

  // The page fails with 404, the page lacks gamelisturl, and the named GLB fails with 404.
  const std::pair<std::string, std::string> failures[] = {
      {"/absent.htm", "Unable to download Gridmoor web page."},
      {"/nolist.htm", "The Gridmoor web page appears to be invalid."},
      {"/brokenlist.htm", "Unable to download the Gridmoor GLB file."},
  };
  for (const auto& [p, text] : failures) {
    try {
      DownloadServerList(lobby.Url(p), dir + "/other.glb");
      ADD_FAILURE() << p;
    } catch (const EGlbError& e) {
      EXPECT_EQ(std::string(e.what()), text);
      // The address and the status follow as the cause.
      if (p == "/absent.htm") {
        EXPECT_EQ(e.Cause(), "HTTP 404 Not Found from " + lobby.Url(p));
      } else if (p == "/brokenlist.htm") {
        EXPECT_EQ(e.Cause(), "HTTP 404 Not Found from " + lobby.Url("/missing.glb"));
      }
    }
  }

  // The downloaded list finds a server's join link by the host of its nk.
  TGlbReader reader(path);
  // FindDownloadedServer reads the dsrdservers.xml copy in dir, so the copy is written first.
  reader.WriteXml(dir + "/dsrdservers.xml");
  // The host of the key matches the third record, so its rid, 201, is appended to the given
  // prefix.
  EXPECT_EQ(FindDownloadedServer(EncodeGridmoorKey("192.168.1.20:17479", 3), 3, dir, "http://j/?RID="),
            "http://j/?RID=201");
  try {
    // An unknown host gives the locate text. A folder without the copy gives the load text
    // instead.
    FindDownloadedServer(EncodeGridmoorKey("10.9.9.9:17479", 3), 3, dir, "p");
    ADD_FAILURE();
  } catch (const EGlbError& e) {
    EXPECT_STREQ(e.what(), "Unable to locate server in downloaded server list, try refreshing.");
  }
  try {
    FindDownloadedServer(EncodeGridmoorKey("10.9.9.9:17479", 3), 3, dir + "/nowhere", "p");
    ADD_FAILURE();
  } catch (const EGlbError& e) {
    EXPECT_STREQ(e.what(), "Unable to load the local server list.");
  }
}

}  // namespace
}  // namespace rp
