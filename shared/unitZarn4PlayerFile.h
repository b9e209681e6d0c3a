#pragma once
// The player file of game row 2 (format 4).
#include "shared/unitZarnPlayerFile.h"

namespace rp {

const TPlayerFileLayout& Zarn4PlayerFileLayout();

}  // namespace rp
