/* The plug-in header compiled as C: the slot offsets a C compiler sees, for the C++ test to
 * compare with its own. */
#include "shared/opx_interface.h"

size_t OpxCLayout(int which) {
  switch (which) {
    case 0: return sizeof(IOPXPrimaryVtbl);
    case 1: return offsetof(IOPXPrimaryVtbl, ForEachUser);
    case 2: return sizeof(IOPXModuleVtbl);
    case 3: return offsetof(IOPXModuleVtbl, HandleExtendedCommand);
    case 4: return sizeof(IOPXUserInfoVtbl);
    case 5: return sizeof(IOPXHostRegistryVtbl);
    case 6: return offsetof(IOPXHostServicesVtbl, EditConfig);
    case 7: return sizeof(OpxGuid);
    case 8: return sizeof(OpxBool);
    case 9: return sizeof(OpxWindowList);
    default: return 0;
  }
}
