/*
 * Converts between the program's Windows-1252 strings and the interface's UTF-16 texts, and wraps
 * the user, stream, host and module interface calls so callers get std::string, vectors and
 * exceptions. A text a call returns goes through TakeOpxText, which frees it after conversion. A
 * text passed in comes from MakeOpxText, whose pointer frees it when the call is done.
 */
#include "shared/opx_support.h"

#include <new>
#include <stdexcept>

#include "platform/text.h"

namespace rp {

OpxText NewOpxText(std::string_view text) {
  std::u16string wide = platform::Cp1252ToUtf16(text);
  // The interface allocates the copy. A null answer means it could not, and it is reported as
  // std::bad_alloc so callers need no null check.
  OpxText out = OpxTextAlloc(reinterpret_cast<const OpxChar*>(wide.data()), static_cast<uint32_t>(wide.size()));
  if (!out) throw std::bad_alloc();
  return out;
}

std::string OpxTextToString(OpxConstText text) {
  if (!text) return {};
  return platform::Utf16ToCp1252(std::u16string_view(reinterpret_cast<const char16_t*>(text), OpxTextLength(text)));
}

std::string TakeOpxText(OpxText text) {
  // The pointer frees the text on every way out, including when the conversion throws.
  OpxTextPtr owned(text);
  return OpxTextToString(text);
}

std::string OpxUserName(IOPXUserInfo* user) { return user ? TakeOpxText(user->Vtbl->GetName(user)) : ""; }
std::string OpxUserPassword(IOPXUserInfo* user) { return user ? TakeOpxText(user->Vtbl->GetPassword(user)) : ""; }
int32_t OpxUserLevel(IOPXUserInfo* user) { return user ? user->Vtbl->GetLevel(user) : -1; }
std::string OpxUserRemoteAddress(IOPXUserInfo* user) {
  return user ? TakeOpxText(user->Vtbl->GetRemoteAddress(user)) : "";
}

void OpxWrite(IOPXStream* stream, std::string_view bytes) {
  if (bytes.empty()) return;
  int32_t count = static_cast<int32_t>(bytes.size());
  // A null stream and a short write both throw, so a partial answer is never taken for success.
  if (!stream || stream->Vtbl->Write(stream, bytes.data(), count) != count) {
    throw std::runtime_error("Unable to write the answer.");
  }
}

void OpxLog(IOPXPrimary* host, std::string_view text) {
  OpxTextPtr t = MakeOpxText(text);
  host->Vtbl->Log(host, t.get());
}

std::string OpxConfigFileName(IOPXPrimary* host) { return TakeOpxText(host->Vtbl->GetConfigFileName(host)); }

std::vector<OpxWindow> OpxFindGameWindows(IOPXPrimary* host, int32_t gameMode) {
  OpxWindowList* list = host->Vtbl->FindGameWindows(host, gameMode);
  std::vector<OpxWindow> out;
  // A null list gives an empty vector. The handles are copied before the list goes to
  // OpxWindowListFree.
  if (list) out.assign(list->Handles, list->Handles + list->Count);
  OpxWindowListFree(list);
  return out;
}

std::string OpxModuleId(IOPXModule* module) { return module ? TakeOpxText(module->Vtbl->GetModuleId(module)) : ""; }

}  // namespace rp
