// A test extension whose registration fails.
#include "parley/chat_extension.h"

extern "C" __attribute__((visibility("default"))) int32_t Zarn23ChatExtender(IChatHost*) { return 7; }
