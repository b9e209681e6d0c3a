#pragma once
// Texts cross into Qt here and only here: the suite keeps Windows-1252 bytes, Qt keeps UTF-16.
#include <QString>

#include <string>
#include <string_view>

namespace rp::platform {

QString ToQString(std::string_view cp1252);
// Characters Windows-1252 cannot hold become '?'.
std::string FromQString(const QString& text);
// False when the text holds a character Windows-1252 cannot hold (nothing is replaced by '?').
bool TryFromQString(const QString& text, std::string& cp1252);

}  // namespace rp::platform
