#pragma once
// The player file of game row 1 (format 3).
#include "shared/unitZarnPlayerFile.h"

namespace rp {

const TPlayerFileLayout& Zarn3PlayerFileLayout();

}  // namespace rp
