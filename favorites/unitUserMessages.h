#pragma once
// The community message store ("<GameMode>_<UserID>.xml" beside the program, newest first), the
// five-line service error log, and fetching: GetMessages, each message stored once.
#include <cstdint>
#include <string>
#include <vector>

#include "favorites/unitUserServiceIntf.h"

namespace rp {

struct TStoredMessage {
  bool isNew = true;
  int32_t id = 0;  // the sender
  std::string name;
  int32_t type = 0;
  std::string date;  // local, "yyyy-mm-dd h:nn am/pm"
  std::string text;  // line breaks made blanks
};

// "yyyy-mm-dd h:nn am/pm" of an OLE date in UTC, in local time.
std::string MessageLocalDate(double oleUtc);

class TUserMessageStore {
 public:
  TUserMessageStore(const std::string& folder, int32_t gameMode, int32_t userId);
  const std::string& Path() const { return path_; }

  // Creates a missing or empty file, then reads it: "Unable to load message store." when it does
  // not parse, "Invalid message store, unable to process." when its root is not "messages".
  void Load();
  // Fetched messages go before the first element, each in turn (so the newest of a batch ends up
  // first in reverse order of arrival). dateError receives the text of a date that failed.
  void AddFetched(const TMessageArray& fetched);
  // The whole file through a temporary file; a failed write leaves the old one.
  void Save() const;
  // Deletes one message and writes every remaining one back with new="0".
  void Delete(size_t index);
  const std::vector<TStoredMessage>& Messages() const { return messages_; }

 private:
  std::string path_;
  std::vector<TStoredMessage> messages_;
};

// Appends the five-line entry: a line of 70 "=", "TIMESTAMP: yyyy-mm-dd hh:nn", "AREA     : area",
// the text, a line of 70 "-".
void LogServiceError(const std::string& logPath, const std::string& area, const std::string& text);

// Fetching: loads the store, calls GetMessages (an error is logged under
// "UserMessages.CheckMessages.GetMessages", put into `hint` and counts as none), stores what came
// and saves (an error is logged under "...SaveMessageFile" and raised; the fetched messages stay in
// `pending` for the next save, as the service hands each over once). True when any arrived.
bool FetchMessages(IUserService& service, int32_t userId, int32_t sessionId, TUserMessageStore& store,
                   TMessageArray& pending, const std::string& logPath, std::string& hint);

}  // namespace rp
