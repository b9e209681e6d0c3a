/*
 * Builds BMS headers byte by byte in three layouts (2, 3 and 5) and checks that TBMSFileObject
 * recognises each layout, reads its fields, writes changes back and saves the header unchanged.
 * Header() gives each layout its own size and field offsets in a zero-filled buffer. Put and Put32
 * place text and little-endian 32-bit words at those offsets. The tests cover the readers, writers
 * limited to the fields a layout has, cutting text to its field width, short files, reloading and
 * a missing file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "kmxWarboard/unitBMSFileObject.h"
#include "platform/file_io.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

// Copies only the text's bytes, with no terminator; the buffer starts zero-filled, so the next
// byte is already NUL unless another Put wrote there. The caller keeps at plus the text's size
// inside the string.
void Put(std::string& b, size_t at, const std::string& text) { std::memcpy(b.data() + at, text.data(), text.size()); }
// Little-endian: byte i takes bits 8i to 8i+7, so 0x28 becomes the bytes 28 00 00 00.
void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

// A header of the given layout with every field filled at that layout's places.
std::string Header(int layout) {
  // size is the whole header's length and the other members are where each field starts; any
  // layout number other than 2 or 3 gets the layout 5 places.
  struct Places {
    size_t size, type, strength, value, weather, wind, description;
  } p = layout == 2 ? Places{520, 120, 140, 144, 172, 232, 264}
        : layout == 3 ? Places{544, 120, 140, 144, 196, 256, 288}
                      : Places{552, 136, 156, 160, 212, 272, 296};
  // Zero-filled, so every field not written below reads back as an empty string or zero.
  std::string b(p.size, '\0');
  Put(b, 0, "BMS");
  Put(b, 4, "Hill 402");
  Put(b, 36, "Map Maker");
  Put(b, 68, "GS");
  // The type word is 0x28, which the first test expects back as 0x28u.
  Put32(b, p.type, 0x20 | 0x8);
  Put32(b, p.strength, 8);
  Put32(b, p.value, 77);
  Put32(b, p.weather, 2);
  // Layout 5 holds six wind words and the others eight, filled with 10, 11, ... so the first and
  // last can each be checked by value.
  for (int i = 0; i < (layout == 5 ? 6 : 8); ++i) Put32(b, p.wind + 4 * i, 10 + i);
  Put(b, p.description, "Take the hill.");
  // Only layout 2 gets clouds and sky picture names and the three light bytes; layouts 3 and 5
  // instead get an environment name, each at its own offset.
  if (layout == 2) {
    Put(b, 184, "clouds05.pcx");
    Put(b, 200, "SKYGRD01.TGA");
    b[224] = 1;
    // This is the byte the first test reads back through LightFlagB as 2.
    b[225] = 2;
    b[226] = 24;
  } else if (layout == 3) {
    Put(b, 224, "day1.env");
  } else {
    Put(b, 240, "DAY1");
  }
  return b;
}

// Each layout is followed by body text in the stream; the object keeps only the header, so saving
// yields exactly the header bytes.
TEST(BMSFileObject, RecognisesEachLayoutAndReadsItsFields) {
  for (int layout : {2, 3, 5}) {
    SCOPED_TRACE(layout);
    std::string bytes = Header(layout);
    std::istringstream in(bytes + "rest of the mission");
    TBMSFileObject bms;
    bms.LoadFromStream(in);
    EXPECT_EQ(bms.Layout(), layout);
    EXPECT_EQ(bms.Title(), "Hill 402");
    EXPECT_EQ(bms.Author(), "Map Maker");
    EXPECT_EQ(bms.WeatherLetters(), "GS");
    EXPECT_EQ(bms.TypeWord(), 0x28u);
    EXPECT_EQ(bms.WeatherStrength(), 8);
    EXPECT_EQ(bms.WeatherValue(), 77);
    EXPECT_EQ(bms.Weather(), 2);
    EXPECT_EQ(bms.WindCount(), layout == 5 ? 6 : 8);
    EXPECT_EQ(bms.Wind(0), 10);
    EXPECT_EQ(bms.Wind(bms.WindCount() - 1), 10 + bms.WindCount() - 1);
    // Index equal to WindCount throws, so the bound follows the layout's wind count of 6 or 8.
    EXPECT_THROW(bms.Wind(bms.WindCount()), std::out_of_range);
    EXPECT_EQ(bms.Description(), "Take the hill.");
    // Fields a layout lacks read as an empty string or zero.
    EXPECT_EQ(bms.SkyPicture(), layout == 2 ? "SKYGRD01.TGA" : "");
    EXPECT_EQ(bms.CloudsPicture(), layout == 2 ? "clouds05.pcx" : "");
    EXPECT_EQ(bms.EnvironmentFile(), layout == 2 ? "" : layout == 3 ? "day1.env" : "DAY1");
    EXPECT_EQ(bms.LightFlagB(), layout == 2 ? 2 : 0);

    std::ostringstream out;
    bms.SaveToStream(out);
    EXPECT_EQ(out.str(), bytes);  // exactly the layout's size, unchanged
  }
}

// After the writers run, the header bytes are parsed by a fresh object, so the checks are on the
// bytes and not on in-memory state.
TEST(BMSFileObject, WritersChangeOnlyTheirLayoutsFields) {
  for (int layout : {2, 3, 5}) {
    SCOPED_TRACE(layout);
    TBMSFileObject bms;
    bms.LoadFromBytes(Header(layout));
    bms.SetTypeWord(0x100008);
    bms.SetWeatherStrength(0);
    bms.SetWeather(1);
    bms.SetWind(0, 25);
    bms.SetWind(1, 3);
    bms.SetSkyPicture("nitgrd01.tga");
    bms.SetCloudsPicture("clouds07.pcx");
    bms.SetEnvironmentFile("night2.env");
    bms.SetLightFlagA(128);
    bms.SetLightLevel(2, 96);

    TBMSFileObject again;
    again.LoadFromBytes(bms.HeaderBytes());
    EXPECT_EQ(again.Layout(), layout);
    EXPECT_EQ(again.TypeWord(), 0x100008u);
    EXPECT_EQ(again.WeatherStrength(), 0);
    // WeatherValue and Wind(2) were not written, so they keep Header's 77 and 12.
    EXPECT_EQ(again.WeatherValue(), 77);
    EXPECT_EQ(again.Weather(), 1);
    EXPECT_EQ(again.Wind(0), 25);
    EXPECT_EQ(again.Wind(1), 3);
    EXPECT_EQ(again.Wind(2), 12);
    EXPECT_EQ(again.SkyPicture(), layout == 2 ? "nitgrd01.tga" : "");
    EXPECT_EQ(again.CloudsPicture(), layout == 2 ? "clouds07.pcx" : "");
    EXPECT_EQ(again.EnvironmentFile(), layout == 2 ? "" : "night2.env");
    EXPECT_EQ(again.LightFlagA(), layout == 2 ? 128 : 0);
    EXPECT_EQ(again.LightLevel(2), layout == 2 ? 96 : 0);

    // Writers of fields the layout lacks change nothing at all.
    TBMSFileObject untouched;
    // A fresh Header is the baseline: if any writer for a missing field touched even one byte, the
    // comparison below fails.
    untouched.LoadFromBytes(Header(layout));
    if (layout == 2) {
      untouched.SetEnvironmentFile("day3.env");
    } else {
      untouched.SetSkyPicture("skygrd02.tga");
      untouched.SetCloudsPicture("clouds01.pcx");
      untouched.SetLightFlagA(128);
      untouched.SetLightFlagB(128);
      untouched.SetLightLevel(0, 80);
    }
    EXPECT_EQ(untouched.HeaderBytes(), Header(layout));
  }
}

// Text fields have fixed widths; a write keeps at most the width minus one characters so a NUL
// always ends the field.
TEST(BMSFileObject, TextsAreCutToTheFieldWidthMinusOne) {
  TBMSFileObject bms;
  bms.LoadFromBytes(Header(2));
  // In layout 2 the sky field spans bytes 200 to 215, so 25 characters are cut to 15.
  bms.SetSkyPicture("averyveryverylongname.tga");
  EXPECT_EQ(bms.SkyPicture(), "averyveryverylo");  // 15 characters and the NUL
  EXPECT_EQ(bms.HeaderBytes()[216], 0);            // the field after it is untouched
  TBMSFileObject b3;
  b3.LoadFromBytes(Header(3));
  // In layout 3 the environment field runs from 224 up to the wind words at 256, 32 bytes, so 40
  // characters become 31 and Wind(0) keeps 10.
  b3.SetEnvironmentFile(std::string(40, 'e'));
  EXPECT_EQ(b3.EnvironmentFile(), std::string(31, 'e'));
  EXPECT_EQ(b3.Wind(0), 10);
}

TEST(BMSFileObject, ShortFilesAndFiles) {
  std::string dir = testing::ScratchDir("bms");
  // Neither marker: layout 5, and saving writes 552 bytes even from a 100-byte file.
  platform::WriteFileAtomic(dir + "/short.bms", Header(5).substr(0, 100));
  TBMSFileObject bms;
  // The first 100 bytes hold the title but neither layout marker, so the layout is 5; the bytes
  // past the file's end read as zero.
  bms.LoadFromFile(dir + "/short.bms");
  EXPECT_EQ(bms.Layout(), 5);
  EXPECT_EQ(bms.Title(), "Hill 402");
  std::ostringstream out;
  bms.SaveToStream(out);
  EXPECT_EQ(out.str().size(), 552u);
  // Everything beyond the 100 loaded bytes is saved as zeros.
  EXPECT_EQ(out.str().substr(100), std::string(452, '\0'));

  // A 520-byte file with the sky marker is layout 2 whatever was loaded before.
  platform::WriteFileAtomic(dir + "/l2.bms", Header(2));
  // The same object is reused, so nothing from the earlier layout 5 load may carry over; the
  // header shrinks to layout 2's 520 bytes.
  bms.LoadFromFile(dir + "/l2.bms");
  EXPECT_EQ(bms.Layout(), 2);
  EXPECT_EQ(bms.HeaderBytes().size(), 520u);

  // A missing file throws runtime_error whose message contains the file's name.
  try {
    bms.LoadFromFile(dir + "/absent.bms");
    FAIL() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("absent.bms"), std::string::npos);
  }
}

}  // namespace
}  // namespace rp
