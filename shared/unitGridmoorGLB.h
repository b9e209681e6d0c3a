#pragma once
// The service's server lists (GLB files): descrambling, parsing, the XML copy the client makes
// pages from, and the downloads that fetch them.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shared/unitCausedError.h"

namespace rp {

class EGlbError : public ECaused {
 public:
  explicit EGlbError(const std::string& text, std::string cause = {}) : ECaused(text, std::move(cause)) {}
};

inline constexpr const char* kGlbNotGlb = "Files does not appear to be a GLB file.";
inline constexpr const char* kGlbParseError = "Error parsing GLB file.";

// The three passes that undo the service's scrambling, and their inverse (for test files and
// the local test world).
void DescrambleGlb(std::string& bytes);
void ScrambleGlb(std::string& bytes);

class TGridmoorServer {
 public:
  int32_t rid = 0;
  int32_t data1 = 0;
  int32_t data2 = 0;
  std::string ip;
  int32_t group = 0;
  std::vector<std::pair<std::string, std::string>> values;  // name=value, in record order
  std::vector<std::string> players;

  // The value of a field name, empty when the server has none.
  std::string Value(const std::string& name) const;
};

// Servers keyed by their rid in decimal, kept in the order they were first met.
class TGlbServerList {
 public:
  TGridmoorServer* Find(const std::string& ridText);
  TGridmoorServer& Add(const std::string& ridText);  // replaces the fields of a known rid
  const std::vector<std::unique_ptr<TGridmoorServer>>& Items() const { return items_; }
  std::vector<std::unique_ptr<TGridmoorServer>>& Items() { return items_; }

 private:
  std::vector<std::unique_ptr<TGridmoorServer>> items_;
  std::map<std::string, TGridmoorServer*> byRid_;
};

class TGlbParser {
 public:
  // Works on its own copy of the file.
  TGlbParser(std::string fileBytes, std::vector<std::string>& strings, TGlbServerList& servers);
  void Parse();  // EGlbError with the texts above

 private:
  void Need(size_t bytes) const;
  int32_t ReadInt();
  std::string ReadZ();               // to the next zero byte (consumed)
  std::vector<std::string> ReadStrings(size_t end, int32_t count);
  void ReadData();
  void ReadPlayers();

  std::string data_;
  size_t pos_ = 0;
  int32_t group_ = 0;
  std::vector<std::string>& strings_;
  TGlbServerList& servers_;
};

class TGlbReader {
 public:
  explicit TGlbReader(const std::string& fileName);  // reads and parses at once
  void ShiftGroups();
  // The XML copy: declaration, one line per server, CR LF; written whole.
  void WriteXml(const std::string& path) const;
  std::string XmlText() const;
  const std::vector<std::string>& Strings() const { return strings_; }
  const TGlbServerList& Servers() const { return servers_; }

 private:
  std::vector<std::string> strings_;
  TGlbServerList servers_;
};

// The string-table names that become attributes of the XML copy: only valid XML names made of
// ASCII letters, digits, "_", "-" and ".", not starting with "xml", each once and none of the
// fixed attributes (rid, data1, data2, ip, group); the others are left out of the copy.
std::vector<std::string> GlbXmlNames(const std::vector<std::string>& names);

// Attribute-value escaping of the XML copy. Bytes below 32 other than tab, LF and CR become "?":
// XML 1.0 cannot hold them even as character references, and the copy must load.
std::string EscapeGlbValue(const std::string& value);

inline constexpr const char* kDownloadedServersFile = "dsrdservers.xml";
inline constexpr const char* kDownloadedGlbFile = "dsrd.glb";

// Downloads the lobby page, then the GLB file it names, to glbPath; returns the join-URL prefix.
std::string DownloadServerList(const std::string& lobbyUrl, const std::string& glbPath);
// The join link of a downloaded server: the prefix followed by the rid of the server whose ip is
// the host of the decoded nk, from dsrdservers.xml in the given folder.
std::string FindDownloadedServer(const std::string& nk, int32_t gameIndex, const std::string& directory,
                                 const std::string& joinUrlPrefix);

}  // namespace rp
