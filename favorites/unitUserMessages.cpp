/*
 * Keeps a user's community messages in an XML file and fetches new ones from the user service.
 * TUserMessageStore holds the messages in memory in file order: Load replaces them from the file,
 * AddFetched puts fetched ones in front, and Save writes the whole list back, so a caller loads
 * before adding and saves after. Each message is one empty `message` element whose fields are
 * attributes, with line breaks made blanks so each element fits on one line. FetchMessages joins
 * these with the service call, keeping messages in `pending` until a save succeeds and logging
 * each failure through LogServiceError.
 */
#include "favorites/unitUserMessages.h"

#include <libxml/tree.h>

#include <cmath>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "platform/file_io.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shared/xml_reader.h"

namespace rp {

namespace {

const char* kDeclaration = "<?xml version=\"1.0\" encoding=\"windows-1252\" standalone=\"yes\"?>";

// Returns the attribute converted from libxml's UTF-8 to windows-1252, matching the declared
// encoding, or an empty string when the element lacks it.
std::string Attr(xmlNodePtr n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  std::string s = v ? platform::Utf8ToCp1252(reinterpret_cast<const char*>(v)) : "";
  xmlFree(v);
  return s;
}

std::string OneLine(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

std::string Element(const TStoredMessage& m) {
  return "<message new=\"" + std::string(m.isNew ? "1" : "0") + "\" id=\"" + std::to_string(m.id) + "\" name=\"" +
         platform::XmlEscape(m.name) + "\" type=\"" + std::to_string(m.type) + "\" date=\"" + platform::XmlEscape(m.date) +
         "\" text=\"" + platform::XmlEscape(OneLine(m.text)) + "\"/>";
}

}  // namespace

// NaN, infinities and values outside this day range throw "Invalid date value.", as does a failing
// localtime_r; 25569.0 is the Unix epoch, so 25569.5 is 43200 seconds, noon UTC.
std::string MessageLocalDate(double oleUtc) {
  if (!std::isfinite(oleUtc) || oleUtc < -657434 || oleUtc > 2958465) throw std::runtime_error("Invalid date value.");
  // Days since 30 December 1899 = Unix days + 25569.
  auto seconds = static_cast<std::time_t>(std::llround((oleUtc - 25569.0) * 86400.0));
  std::tm local{};
  if (!::localtime_r(&seconds, &local)) throw std::runtime_error("Invalid date value.");
  // Twelve-hour clock: tm_hour 0 prints as "12:mm am", 12 as "12:mm pm" and 13 as "1:mm pm".
  int hour = local.tm_hour % 12;
  if (hour == 0) hour = 12;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %d:%02d %s", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                hour, local.tm_min, local.tm_hour < 12 ? "am" : "pm");
  return buf;
}

// For folder "msgs", mode 3 and user 42 the file is "msgs", a delimiter, then "3_42.xml".
TUserMessageStore::TUserMessageStore(const std::string& folder, int32_t gameMode, int32_t userId)
    : path_(platform::IncludeTrailingDelimiter(folder) + std::to_string(gameMode) + "_" + std::to_string(userId) + ".xml") {}

void TUserMessageStore::Load() {
  std::string bytes;
  if (platform::FileExists(path_)) bytes = platform::ReadFileBytes(path_);
  // A missing file and an empty one are handled alike: an empty store is written first, so the
  // file exists after any Load that gets this far.
  if (bytes.empty()) {
    bytes = std::string(kDeclaration) + "\r\n<messages>\r\n</messages>\r\n";
    platform::WriteFileAtomic(path_, bytes);
  }
  xmlDocPtr doc = ReadXmlDocument(bytes, path_);
  if (!doc) throw std::runtime_error("Unable to load message store.");
  xmlNodePtr root = xmlDocGetRootElement(doc);
  if (!root || std::string(reinterpret_cast<const char*>(root->name)) != "messages") {
    xmlFreeDoc(doc);
    throw std::runtime_error("Invalid message store, unable to process.");
  }
  // Cleared only after the parse and root checks pass, so a Load that throws keeps the previous
  // list.
  messages_.clear();
  for (xmlNodePtr n = root->children; n; n = n->next) {
    // Text nodes such as the CRLF between elements, and elements of any other name, are skipped; a
    // missing id reads as 0 and a missing type as -1.
    if (n->type != XML_ELEMENT_NODE || std::string(reinterpret_cast<const char*>(n->name)) != "message") continue;
    TStoredMessage m;
    m.isNew = Attr(n, "new") == "1";
    m.id = platform::StrToIntDef(Attr(n, "id"), 0);
    m.name = Attr(n, "name");
    m.type = platform::StrToIntDef(Attr(n, "type"), -1);
    m.date = Attr(n, "date");
    m.text = Attr(n, "text");
    messages_.push_back(std::move(m));
  }
  xmlFreeDoc(doc);
}

// Each message goes to the front in turn, so a batch {A, B} ends as B, A, then the older ones;
// isNew keeps its default true, and a date that fails to convert is stored as the exception's
// text.
void TUserMessageStore::AddFetched(const TMessageArray& fetched) {
  for (const auto& f : fetched) {
    TStoredMessage m;
    m.id = f.BuddyID;
    m.name = f.BuddyName;
    m.type = f.MessageType;
    try {
      m.date = MessageLocalDate(f.MessageDate);
    } catch (const std::exception& e) {
      m.date = e.what();
    }
    m.text = OneLine(f.MessageText);
    messages_.insert(messages_.begin(), std::move(m));
  }
}

void TUserMessageStore::Save() const {
  std::string out = std::string(kDeclaration) + "\r\n<messages>\r\n";
  for (const auto& m : messages_) out += Element(m) + "\r\n";
  out += "</messages>\r\n";
  platform::WriteFileAtomic(path_, out);
}

// An index past the end changes and writes nothing; otherwise every remaining message is marked
// read before the save, which can throw.
void TUserMessageStore::Delete(size_t index) {
  if (index >= messages_.size()) return;
  messages_.erase(messages_.begin() + static_cast<std::ptrdiff_t>(index));
  for (auto& m : messages_) m.isNew = false;
  Save();
}

// Binary append mode writes the CRLF endings unchanged; the stamp has minute precision.
void LogServiceError(const std::string& logPath, const std::string& area, const std::string& text) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M", &local);
  std::ofstream log(logPath, std::ios::app | std::ios::binary);
  log << std::string(70, '=') << "\r\nTIMESTAMP: " << stamp << "\r\nAREA     : " << area << "\r\n" << text << "\r\n"
      << std::string(70, '-') << "\r\n";
}

// Load drops any unsaved in-memory messages and rereads the file, so `pending` alone carries
// messages from an earlier failed save.
bool FetchMessages(IUserService& service, int32_t userId, int32_t sessionId, TUserMessageStore& store,
                   TMessageArray& pending, const std::string& logPath, std::string& hint) {
  store.Load();
  TMessageArray fetched;
  try {
    service.GetMessages(userId, sessionId, fetched);
  } catch (const std::exception& e) {
    hint = std::string("GetMessages request failed: \r\n") + e.what();
    LogServiceError(logPath, "UserMessages.CheckMessages.GetMessages", e.what());
    fetched.clear();
  }
  // Messages kept from an earlier failure stay ahead of the new ones; with nothing to store,
  // nothing is saved and the result is false.
  pending.insert(pending.end(), fetched.begin(), fetched.end());
  if (pending.empty()) return false;
  // This pass only logs dates that will not convert; AddFetched then stores the error text in
  // their place.
  for (const auto& m : pending)
    try {
      MessageLocalDate(m.MessageDate);
    } catch (const std::exception& e) {
      LogServiceError(logPath, "UserMessages.CheckMessages.LocalDate", e.what());
    }
  store.AddFetched(pending);
  try {
    store.Save();
  } catch (const std::exception& e) {
    LogServiceError(logPath, "UserMessages.CheckMessages.SaveMessageFile", e.what());
    try {
      // Reloading makes the list match the file again; a second failure is ignored and the save
      // error is rethrown, skipping the clear of `pending`.
      store.Load();  // the file as it is; the fetched messages wait in `pending`
    } catch (const std::exception&) {
    }
    throw;
  }
  // `pending` is non-empty here, so this is true; clearing it marks the batch as stored.
  bool any = !fetched.empty() || !pending.empty();
  pending.clear();
  return any;
}

}  // namespace rp
