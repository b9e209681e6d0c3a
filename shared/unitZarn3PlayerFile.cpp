#include "shared/unitZarn3PlayerFile.h"

namespace rp {

// Stormline Ironveil: 10336 bytes, five records of 2064 and an 8-byte trailer, item codes as bytes.
const TPlayerFileLayout& Zarn3PlayerFileLayout() {
  static const TPlayerFileLayout layout{
      3, 1, "Stormline Ironveil", 10336, 2064, 8, 236, false, -1, -1,
      {
          {"Primary Weapon:", 708,
           {{14, "OICW Ironveil"}, {8, "M-249 SAW"}, {9, "FN MAG"}, {1, "PSG-1"}, {2, "Barret .50 cal"},
            {4, "M40 Sniper Rifle"}, {19, "Underwater Rifle"}, {20, "MM-1 Grenades"}, {21, "Pancor Jackhammer"},
            {10, "M4/Shotgun"}, {11, "G11"}, {12, "Steyer AUG/M203"}, {13, "AK-47"}}},
          {"Secondary Weapon:", 712, {{15, "MP-5 Silenced"}, {16, "UMP"}, {17, "Calico"}}},
          {"Pistol:", 704, {{5, "SOCOM .45"}, {6, "SOCOM .45 Silenced"}, {7, "Glock 18"}, {18, "HK P11 Underwater Pistol"}}},
          {"Auxiliary Equipment:", 724, {{31, "Extra Ammo"}, {33, "LAR V Rebreather"}, {32, "Kelvar Vest"}}},
          {"Grenades:", 720, {{25, "Frag Grenade"}, {26, "Delayed Grenade"}}},
          {"Special Skill:", 20,
           {{3, "Close Quarters Combat"}, {4, "Aquatic/Medic"}, {5, "Grenadier"}, {1, "Sniper"}, {2, "Gunner"}}},
          {"Explosives:", 716, {{23, "AT-4"}, {28, "Satchel Charge"}, {29, "Claymore"}}},
      }};
  return layout;
}

}  // namespace rp
