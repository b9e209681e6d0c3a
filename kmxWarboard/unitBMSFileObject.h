#pragma once
// One mission file header in memory, in any of its three layouts (2: 520 bytes, 3: 544 bytes,
// 5: 552 bytes), told apart by content. Fields a layout lacks read as empty and ignore writes.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <string_view>

namespace rp {

class TBMSFileObject {
 public:
  static constexpr size_t kBufferSize = 552;

  TBMSFileObject();

  // Throws std::runtime_error naming the file when it cannot be opened.
  void LoadFromFile(const std::string& fileName);
  // Reads up to 552 bytes from the current position; a short read leaves the rest zero.
  void LoadFromStream(std::istream& stream);
  // The same from bytes in memory (the start of a mission file).
  void LoadFromBytes(std::string_view bytes);
  // Writes the first 520, 544 or 552 bytes of the buffer, as the layout has them.
  void SaveToStream(std::ostream& stream) const;
  std::string HeaderBytes() const;

  int Layout() const { return layout_; }
  size_t HeaderSize() const;

  std::string Title() const;
  std::string Author() const;
  std::string WeatherLetters() const;
  uint32_t TypeWord() const;
  int32_t WeatherStrength() const;
  int32_t WeatherValue() const;
  int32_t Weather() const;
  std::string CloudsPicture() const;    // layout 2 only
  std::string SkyPicture() const;       // layout 2 only
  std::string EnvironmentFile() const;  // layouts 3 and 5
  uint8_t LightFlagA() const;           // layout 2 only
  uint8_t LightFlagB() const;
  uint8_t LightLevel(int index) const;  // index 0-2
  int WindCount() const;                // 8, or 6 in layout 5
  int32_t Wind(int index) const;        // throws std::out_of_range outside 0..WindCount()-1
  std::string Description() const;

  void SetTypeWord(uint32_t value);
  void SetWeatherStrength(int32_t value);
  void SetWeatherValue(int32_t value);
  void SetWeather(int32_t value);
  void SetWind(int index, int32_t value);
  // Texts are cut to the field's width minus one and stored with their NUL.
  void SetSkyPicture(const std::string& value);
  void SetCloudsPicture(const std::string& value);
  void SetEnvironmentFile(const std::string& value);
  void SetLightFlagA(uint8_t value);
  void SetLightFlagB(uint8_t value);
  void SetLightLevel(int index, uint8_t value);

 private:
  struct Field {
    int offset[3];  // per layout 2, 3, 5; -1 when the layout lacks it
    size_t width;
  };
  int Offset(const Field& f) const;
  std::string Text(const Field& f) const;
  void SetText(const Field& f, const std::string& value);
  int32_t Int(const Field& f) const;
  void SetInt(const Field& f, int32_t value);
  void Recognise();

  static const Field kTitle, kAuthor, kWeatherLetters, kTypeWord, kWeatherStrength, kWeatherValue,
      kWeather, kClouds, kSky, kLightFlagA, kLightFlagB, kLightLevels, kEnvironment, kWind, kDescription;

  unsigned char buffer_[kBufferSize];
  int layout_ = 5;
};

}  // namespace rp
