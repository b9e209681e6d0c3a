// Test fixture: a kmx library without the entry point (the host logs it and unloads it).
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t NotTheEntryPoint() { return 7; }
