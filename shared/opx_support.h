#pragma once
// C++ helpers over the plug-in contract (shared/opx_interface.h): Windows-1252 texts to and from
// the interface's UTF-16 texts, reading a user, writing an answer, and the host calls a module
// makes most. Used by the host and by modules alike.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shared/opx_interface.h"

namespace rp {

// A new interface text from Windows-1252 (throws std::bad_alloc when memory runs out).
OpxText NewOpxText(std::string_view text);
// The text as Windows-1252; null is empty.
std::string OpxTextToString(OpxConstText text);
// Converts a result text and frees it.
std::string TakeOpxText(OpxText text);

struct OpxTextDeleter {
  void operator()(OpxChar* text) const { OpxTextFree(text); }
};
// An argument text the caller keeps and frees.
using OpxTextPtr = std::unique_ptr<OpxChar, OpxTextDeleter>;
inline OpxTextPtr MakeOpxText(std::string_view text) { return OpxTextPtr(NewOpxText(text)); }

// Reading the host's user object.
std::string OpxUserName(IOPXUserInfo* user);
std::string OpxUserPassword(IOPXUserInfo* user);
int32_t OpxUserLevel(IOPXUserInfo* user);
std::string OpxUserRemoteAddress(IOPXUserInfo* user);

// Appends bytes to an extended command's answer; throws when the stream refuses them.
void OpxWrite(IOPXStream* stream, std::string_view bytes);

// The host calls with C++ types. Texts are Windows-1252.
void OpxLog(IOPXPrimary* host, std::string_view text);
std::string OpxConfigFileName(IOPXPrimary* host);
std::vector<OpxWindow> OpxFindGameWindows(IOPXPrimary* host, int32_t gameMode);
std::string OpxModuleId(IOPXModule* module);
// QueryInterface with the result typed; null when the object does not answer.
template <typename T, typename Q>
T* OpxQuery(Q* object, const OpxGuid& iid) {
  void* out = nullptr;
  if (!object || object->Vtbl->QueryInterface(object, &iid, &out) != OPX_S_OK) return nullptr;
  return static_cast<T*>(out);
}

}  // namespace rp
