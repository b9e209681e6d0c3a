/*
 * Holds one mission header in a 552-byte buffer and reads or writes its fields by layout. Each
 * Field keeps one offset per layout (2, 3, 5) and a width, and Offset picks the column from
 * layout_, which Recognise sets from the bytes after every load. Text and SetText handle
 * NUL-terminated texts, Int and SetInt handle little-endian 32-bit words, and the typed getters
 * and setters are thin wrappers over these four. SaveToStream and HeaderBytes give back only
 * HeaderSize bytes, so buffer bytes past the layout's end are never written out.
 */
#include "kmxWarboard/unitBMSFileObject.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "platform/text.h"

namespace rp {

//                                                     layout 2   3    5   width
const TBMSFileObject::Field TBMSFileObject::kTitle{{4, 4, 4}, 32};
const TBMSFileObject::Field TBMSFileObject::kAuthor{{36, 36, 36}, 32};
const TBMSFileObject::Field TBMSFileObject::kWeatherLetters{{68, 68, 68}, 16};
const TBMSFileObject::Field TBMSFileObject::kTypeWord{{120, 120, 136}, 4};
const TBMSFileObject::Field TBMSFileObject::kWeatherStrength{{140, 140, 156}, 4};
const TBMSFileObject::Field TBMSFileObject::kWeatherValue{{144, 144, 160}, 4};
const TBMSFileObject::Field TBMSFileObject::kWeather{{172, 196, 212}, 4};
// kClouds through kLightLevels exist only in layout 2 and kEnvironment only in layouts 3 and 5; a
// -1 offset makes Text return "" and SetText do nothing.
const TBMSFileObject::Field TBMSFileObject::kClouds{{184, -1, -1}, 16};
const TBMSFileObject::Field TBMSFileObject::kSky{{200, -1, -1}, 16};
const TBMSFileObject::Field TBMSFileObject::kLightFlagA{{224, -1, -1}, 1};
const TBMSFileObject::Field TBMSFileObject::kLightFlagB{{225, -1, -1}, 1};
const TBMSFileObject::Field TBMSFileObject::kLightLevels{{226, -1, -1}, 3};
const TBMSFileObject::Field TBMSFileObject::kEnvironment{{-1, 224, 240}, 32};
// This is the first of the wind words; Wind and SetWind step 4 bytes per index from here.
const TBMSFileObject::Field TBMSFileObject::kWind{{232, 256, 272}, 4};
const TBMSFileObject::Field TBMSFileObject::kDescription{{264, 288, 296}, 256};

// Loading no bytes zeroes the whole buffer, so a new object reads every field as empty or zero and
// is recognised as layout 5.
TBMSFileObject::TBMSFileObject() { LoadFromBytes({}); }

void TBMSFileObject::LoadFromFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) throw std::runtime_error("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  LoadFromStream(in);
}

void TBMSFileObject::LoadFromStream(std::istream& stream) {
  char bytes[kBufferSize];
  stream.read(bytes, kBufferSize);
  // gcount is the number of bytes actually read, so a stream shorter than 552 bytes gives a
  // shorter view and LoadFromBytes zero-fills the rest.
  LoadFromBytes(std::string_view(bytes, static_cast<size_t>(stream.gcount())));
}

void TBMSFileObject::LoadFromBytes(std::string_view bytes) {
  // The buffer is cleared first so that nothing from an earlier load survives past the end of
  // shorter input.
  std::memset(buffer_, 0, sizeof buffer_);
  if (!bytes.empty()) std::memcpy(buffer_, bytes.data(), std::min(bytes.size(), kBufferSize));  // data() may be null
  Recognise();
}

// Lower-cases the text before searching, so ".TGA" and ".Env" match too. A ".tga" at offset 200
// (the sky picture in layout 2) means layout 2, and a ".env" at offset 224 (the environment file
// in layout 3) means layout 3. Anything else, including an all-zero buffer, is taken as layout 5.
void TBMSFileObject::Recognise() {
  auto fieldText = [&](size_t at, size_t width) {
    size_t n = 0;
    while (n < width && buffer_[at + n] != 0) ++n;
    return platform::LowerCase(std::string_view(reinterpret_cast<const char*>(buffer_ + at), n));
  };
  if (fieldText(200, 16).find(".tga") != std::string::npos)
    layout_ = 2;
  else if (fieldText(224, 32).find(".env") != std::string::npos)
    layout_ = 3;
  else
    layout_ = 5;
}

// The three header sizes match the layout comment in the header file, and layout 5 uses the whole
// buffer.
size_t TBMSFileObject::HeaderSize() const { return layout_ == 2 ? 520 : layout_ == 3 ? 544 : 552; }

std::string TBMSFileObject::HeaderBytes() const {
  return std::string(reinterpret_cast<const char*>(buffer_), HeaderSize());
}

void TBMSFileObject::SaveToStream(std::ostream& stream) const {
  stream.write(reinterpret_cast<const char*>(buffer_), static_cast<std::streamsize>(HeaderSize()));
}

// Maps layout 2 to column 0, layout 3 to column 1 and any other value to column 2.
int TBMSFileObject::Offset(const Field& f) const { return f.offset[layout_ == 2 ? 0 : layout_ == 3 ? 1 : 2]; }

std::string TBMSFileObject::Text(const Field& f) const {
  int at = Offset(f);
  if (at < 0) return "";
  size_t n = 0;
  while (n < f.width && buffer_[at + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(buffer_ + at), n);
}

void TBMSFileObject::SetText(const Field& f, const std::string& value) {
  int at = Offset(f);
  if (at < 0) return;
  // Leaves room for the NUL. With width 16, a 20-character value keeps 15 characters and a NUL
  // goes at byte 15. Bytes after the NUL are left as they were.
  size_t n = std::min(value.size(), f.width - 1);
  if (n > 0) std::memcpy(buffer_ + at, value.data(), n);
  buffer_[at + n] = 0;
}

int32_t TBMSFileObject::Int(const Field& f) const {
  int at = Offset(f);
  // The bytes are little-endian, so 01 02 00 00 reads as 0x0201, which is 513.
  return static_cast<int32_t>(uint32_t(buffer_[at]) | uint32_t(buffer_[at + 1]) << 8 |
                              uint32_t(buffer_[at + 2]) << 16 | uint32_t(buffer_[at + 3]) << 24);
}

void TBMSFileObject::SetInt(const Field& f, int32_t value) {
  int at = Offset(f);
  uint32_t v = static_cast<uint32_t>(value);
  // Stores the lowest byte first, the reverse of Int, so writing a value and reading it back gives
  // the same value.
  for (int i = 0; i < 4; ++i) buffer_[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

std::string TBMSFileObject::Title() const { return Text(kTitle); }
std::string TBMSFileObject::Author() const { return Text(kAuthor); }
std::string TBMSFileObject::WeatherLetters() const { return Text(kWeatherLetters); }
uint32_t TBMSFileObject::TypeWord() const { return static_cast<uint32_t>(Int(kTypeWord)); }
int32_t TBMSFileObject::WeatherStrength() const { return Int(kWeatherStrength); }
int32_t TBMSFileObject::WeatherValue() const { return Int(kWeatherValue); }
int32_t TBMSFileObject::Weather() const { return Int(kWeather); }
std::string TBMSFileObject::CloudsPicture() const { return Text(kClouds); }
std::string TBMSFileObject::SkyPicture() const { return Text(kSky); }
std::string TBMSFileObject::EnvironmentFile() const { return Text(kEnvironment); }
std::string TBMSFileObject::Description() const { return Text(kDescription); }

// Light flags and levels are read only in layout 2. Other layouts report 0 and their setters
// ignore writes.
uint8_t TBMSFileObject::LightFlagA() const { return layout_ == 2 ? buffer_[Offset(kLightFlagA)] : 0; }
uint8_t TBMSFileObject::LightFlagB() const { return layout_ == 2 ? buffer_[Offset(kLightFlagB)] : 0; }
uint8_t TBMSFileObject::LightLevel(int index) const {
  if (index < 0 || index > 2) throw std::out_of_range("light level index " + std::to_string(index));
  return layout_ == 2 ? buffer_[Offset(kLightLevels) + index] : 0;
}

// Layout 5 has room for 6 wind words between offset 272 and the description at 296, and the other
// layouts have room for 8.
int TBMSFileObject::WindCount() const { return layout_ == 5 ? 6 : 8; }

int32_t TBMSFileObject::Wind(int index) const {
  if (index < 0 || index >= WindCount()) throw std::out_of_range("wind index " + std::to_string(index));
  // Moves all three offsets of a copy of kWind by 4 bytes per index. Index 1 in layout 3 reads
  // offset 260.
  Field f = kWind;
  for (int& o : f.offset) o += 4 * index;
  return Int(f);
}

void TBMSFileObject::SetWind(int index, int32_t value) {
  if (index < 0 || index >= WindCount()) throw std::out_of_range("wind index " + std::to_string(index));
  Field f = kWind;
  for (int& o : f.offset) o += 4 * index;
  SetInt(f, value);
}

void TBMSFileObject::SetTypeWord(uint32_t value) { SetInt(kTypeWord, static_cast<int32_t>(value)); }
void TBMSFileObject::SetWeatherStrength(int32_t value) { SetInt(kWeatherStrength, value); }
void TBMSFileObject::SetWeatherValue(int32_t value) { SetInt(kWeatherValue, value); }
void TBMSFileObject::SetWeather(int32_t value) { SetInt(kWeather, value); }
void TBMSFileObject::SetSkyPicture(const std::string& value) { SetText(kSky, value); }
void TBMSFileObject::SetCloudsPicture(const std::string& value) { SetText(kClouds, value); }
void TBMSFileObject::SetEnvironmentFile(const std::string& value) { SetText(kEnvironment, value); }

void TBMSFileObject::SetLightFlagA(uint8_t value) {
  if (layout_ == 2) buffer_[Offset(kLightFlagA)] = value;
}
void TBMSFileObject::SetLightFlagB(uint8_t value) {
  if (layout_ == 2) buffer_[Offset(kLightFlagB)] = value;
}
void TBMSFileObject::SetLightLevel(int index, uint8_t value) {
  if (index < 0 || index > 2) throw std::out_of_range("light level index " + std::to_string(index));
  if (layout_ == 2) buffer_[Offset(kLightLevels) + index] = value;
}

}  // namespace rp
