#pragma once
// The initial P-array and S-boxes of the cheat-blocker cipher (those of Blowfish).
#include <cstdint>

namespace rp::cbos_tables {

extern const uint32_t kInitialP[18];
extern const uint32_t kInitialS[4][256];

}  // namespace rp::cbos_tables
