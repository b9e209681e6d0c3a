// Mission headers: every layout's fields read, written back and read again.
#include <sstream>

#include "fuzz/fuzz_support.h"
#include "kmxWarboard/unitBMSFileObject.h"

// Each getter is called for its parse of the header; only the title is kept, to feed the setters.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rp::TBMSFileObject bms;
  bms.LoadFromBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string title = bms.Title();
  bms.Author();
  bms.WeatherLetters();
  bms.TypeWord();
  bms.WeatherStrength();
  bms.WeatherValue();
  bms.Weather();
  bms.CloudsPicture();
  bms.SkyPicture();
  bms.EnvironmentFile();
  bms.LightFlagA();
  bms.LightFlagB();
  for (int i = 0; i < 3; ++i) bms.LightLevel(i);
  // The wind count comes from the input, so the header decides how many entries are read.
  for (int i = 0; i < bms.WindCount(); ++i) bms.Wind(i);
  bms.Description();
  // The setters take the input's own title, so lengths and bytes written back come from the input.
  bms.SetSkyPicture(title);
  bms.SetEnvironmentFile(title);
  bms.SetWeather(bms.Weather());
  std::ostringstream out;
  bms.SaveToStream(out);
  rp::TBMSFileObject again;
  // The saved bytes go into a fresh object, so the written form is parsed from scratch.
  again.LoadFromBytes(out.str());
  again.Title();
  return 0;
}
