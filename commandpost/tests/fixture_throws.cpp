// Test fixture: a kmx library whose entry point raises (the host logs it and goes on loading).
#include <stdexcept>

#include "shared/opx_interface.h"

OPX_EXPORT int32_t OpxInit20(IOPXPrimary*) { throw std::runtime_error("Fixture failure."); }
