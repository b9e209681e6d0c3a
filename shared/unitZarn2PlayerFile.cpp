/*
 * Describes the Stormline 2 player file as one layout, built on first call and kept for the life
 * of the program so the returned reference stays valid; TZarnPlayerFile takes its sizes, offsets
 * and item slots from it.
 */
#include "shared/unitZarn2PlayerFile.h"

namespace rp {

// Stormline 2: 8848 bytes, five records of 1768, item codes as 16-bit values.
const TPlayerFileLayout& Zarn2PlayerFileLayout() {
  // Slot offsets count from the start of a player's record, not of the file; five records of 1768
  // take 8840 of the 8848 bytes.
  static const TPlayerFileLayout layout{
      2, 0, "Stormline 2", 8848, 1768, 0, 232, true, 640, 648,
      {
          {"Primary Weapon:", 700,
           {{9, "M4/Grenade"}, {10, "M4/Shotgun"}, {11, "SAW"}, {12, "Barret .50"}, {15, "HK MP5"}, {23, "M40 Rifle"},
            {29, "Underwater Rifle"}}},
          {"Secondary Weapon:", 704, {{1, "Extra Ammo"}, {20, "LAW"}, {21, "Satchel"}, {24, "Claymore"}, {36, "Video Camera"}}},
          {"Pistol:", 696, {{6, "SOCOM .45"}, {5, "SOCOM .45 Silenced"}, {28, "HK P11 Underwater Pistol"}}},
          {"Auxiliary Equipment:", 708,
           {{1, "Extra Ammo"}, {20, "LAW"}, {21, "Satchel"}, {24, "Claymore"}, {31, "Kelvar Vest"}, {32, "Ghillies Suit"},
            {33, "LAR V Rebreather"}, {36, "Video Camera"}}},
          {"Grenades:", 712, {{26, "Frag"}, {37, "Delayed"}}},
      }};
  return layout;
}

}  // namespace rp
