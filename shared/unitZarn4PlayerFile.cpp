#include "shared/unitZarn4PlayerFile.h"

namespace rp {

// Stormline Redknife: 10556 bytes, five records of 2108 and an 8-byte trailer, item codes as bytes.
const TPlayerFileLayout& Zarn4PlayerFileLayout() {
  static const TPlayerFileLayout layout{
      4, 2, "Stormline Redknife", 10556, 2108, 8, 220, false, -1, -1,
      {
          {"Primary Weapon:", 692,
           {{13, "OICW"}, {15, "AW Sniper"}, {19, "F88 Austeyr"}, {20, "M24 Sniper"}, {21, "M40A3"}, {23, "M60E3 Saco"},
            {44, "FN MAG"}, {2, "PSG-1 SD"}, {3, "M82A1 Barret"}, {4, "SA80-A2"}, {5, "AK-47"}, {6, "AKS-74U"},
            {8, "M4A1/M203"}, {10, "M4A1-SD"}, {11, "M16A2/M203"}, {12, "M249 SAW"}},
           16},
          {"Secondary Weapon:", 696, {{16, "MP5N"}, {17, "MP5SD6"}, {18, "F89 Austeyr"}}},
          {"Pistol:", 688,
           {{24, "MK23 SOCOM"}, {25, "MK23-SD"}, {26, "F9"}, {27, "Browning HP Mk3"}, {28, "Sig P226"}, {45, "M9 Baretta"}}},
          {"Auxiliary Equipment:", 708, {{37, "Extra Ammo"}, {38, "Kelvar Vest"}}},
          {"Grenades:", 704, {{32, "M67 Fragmentation"}, {33, "MK3A2 Concussion"}}},
          {"Select Character:", 20,
           {{1, "SFOD - DELTA"}, {2, "Green Berets"}, {3, "SEAL TEAM 6"}, {4, "CIA"}, {5, "SAS"}, {6, "SASR"},
            {7, "JTF-2"}, {8, "Ranger"}, {9, "Marine"}, {10, "CSAR"}},
           10},
          {"Explosives:", 700, {{30, "AT-4"}, {34, "SLAM"}, {35, "M18 Claymore"}}},
      }};
  return layout;
}

}  // namespace rp
