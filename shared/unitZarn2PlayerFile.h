#pragma once
// The player file of game row 0 (format 2).
#include "shared/unitZarnPlayerFile.h"

namespace rp {

const TPlayerFileLayout& Zarn2PlayerFileLayout();

}  // namespace rp
