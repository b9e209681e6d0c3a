#include "platform/qt/qt_text.h"

#include "platform/text.h"

namespace rp::platform {

QString ToQString(std::string_view cp1252) { return QString::fromStdString(Cp1252ToUtf8(cp1252)); }

std::string FromQString(const QString& text) { return Utf8ToCp1252(text.toStdString()); }

bool TryFromQString(const QString& text, std::string& cp1252) {
  std::string converted = FromQString(text);
  if (ToQString(converted) != text) return false;
  cp1252 = std::move(converted);
  return true;
}

}  // namespace rp::platform
