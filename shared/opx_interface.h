/* The contract between commandpost and its plug-in modules (kmx*.so). Host and modules are built
 * together against this one header; it compiles as C and as C++.
 *
 * Every interface is a struct whose first member points to a table of function pointers, in a
 * fixed slot order: 0-2 QueryInterface, AddRef, Release, then the interface's own slots. The
 * static asserts below pin each slot's offset so that a table cannot move by accident.
 *
 * ABI choices (docs/commandpost.md, "Writing a module"):
 *  - integers are int32_t; booleans OpxBool (16 bit, 0 false, -1 true), Query6's OpxBool8 (8 bit);
 *    game server window handles are 32 bit (OpxWindow);
 *  - QueryInterface answers OPX_S_OK or OPX_E_NOINTERFACE and clears the out pointer on failure;
 *  - texts are OpxText: UTF-16, length-prefixed like a BSTR, made and freed only with the helpers
 *    below (malloc/free). An argument text stays the caller's; a result text becomes the
 *    receiver's, who frees it. A null text is the empty text;
 *  - FindGameWindows returns an OpxWindowList the host allocates and the caller frees with
 *    OpxWindowListFree; an extended command writes its answer into a host-owned IOPXStream;
 *  - GetNetworkLibraryBase returns 64 bits: a load address here does not fit 32;
 *  - GetMainWindow returns the program's QMainWindow (as void*) or null when it runs headless.
 */
#ifndef RALLYPOINT_OPX_INTERFACE_H
#define RALLYPOINT_OPX_INTERFACE_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
#define OPX_EXTERN_C extern "C"
#define OPX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define OPX_EXTERN_C
#define OPX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
#define OPX_EXPORT OPX_EXTERN_C __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t OpxResult;
#define OPX_S_OK ((OpxResult)0)
#define OPX_E_NOINTERFACE ((OpxResult)0x80004002u)
#define OPX_E_FAIL ((OpxResult)0x80004005u)

typedef int16_t OpxBool;
#define OPX_TRUE ((OpxBool)-1)
#define OPX_FALSE ((OpxBool)0)
typedef uint8_t OpxBool8;
typedef uint32_t OpxWindow;
/* The unnamed arguments of the module slots 8-23 ("one value"): wide enough for a pointer. */
typedef intptr_t OpxValue;

typedef struct OpxGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} OpxGuid;

static inline int OpxSameGuid(const OpxGuid* a, const OpxGuid* b) {
  return a && b && memcmp(a, b, sizeof(OpxGuid)) == 0;
}

/* {00000000-0000-0000-C000-000000000046} */
static const OpxGuid IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
/* {E40F9FD0-4B01-4C55-8D1D-AD3315CC82A3} */
static const OpxGuid IID_IOPXPrimary = {0xE40F9FD0, 0x4B01, 0x4C55, {0x8D, 0x1D, 0xAD, 0x33, 0x15, 0xCC, 0x82, 0xA3}};
/* {F479D16D-C9A4-4063-8A8B-0ABEDCDEB0C5} */
static const OpxGuid IID_IOPXHostRegistry = {0xF479D16D, 0xC9A4, 0x4063, {0x8A, 0x8B, 0x0A, 0xBE, 0xDC, 0xDE, 0xB0, 0xC5}};
/* {C64102A1-1E46-4778-A0FF-A5E1173456E5} */
static const OpxGuid IID_IOPXModule = {0xC64102A1, 0x1E46, 0x4778, {0xA0, 0xFF, 0xA5, 0xE1, 0x17, 0x34, 0x56, 0xE5}};
/* {AB02CD45-B5C3-459D-8A62-7E576D07833E} */
static const OpxGuid IID_IOPXModuleCommands = {0xAB02CD45, 0xB5C3, 0x459D, {0x8A, 0x62, 0x7E, 0x57, 0x6D, 0x07, 0x83, 0x3E}};
/* {E6FB66FA-DC73-4B4F-BF5E-7704A2B2CB71} */
static const OpxGuid IID_IOPXUserInfo = {0xE6FB66FA, 0xDC73, 0x4B4F, {0xBF, 0x5E, 0x77, 0x04, 0xA2, 0xB2, 0xCB, 0x71}};
/* Ours: the host services the slot tables above lack (IOPXHostServices below).
 * {5A3C9E21-7B4D-4F62-9C1E-2D8B6F0A4E73} */
static const OpxGuid IID_IOPXHostServices = {0x5A3C9E21, 0x7B4D, 0x4F62, {0x9C, 0x1E, 0x2D, 0x8B, 0x6F, 0x0A, 0x4E, 0x73}};

/* ---- texts ---- */

typedef uint16_t OpxChar;
/* Points at the first character; the byte length (without the terminating zero) stands in the
 * 32 bits before it. */
typedef OpxChar* OpxText;
typedef const OpxChar* OpxConstText;

/* A new text holding `count` characters copied from `chars` (or zeros when chars is null); null
 * when memory runs out. */
static inline OpxText OpxTextAlloc(const OpxChar* chars, uint32_t count) {
  uint32_t* block;
  OpxText text;
  if (count > (UINT32_MAX - 8u) / 2u) return NULL;
  block = (uint32_t*)malloc(sizeof(uint32_t) + ((size_t)count + 1u) * sizeof(OpxChar));
  if (!block) return NULL;
  block[0] = count * (uint32_t)sizeof(OpxChar);
  text = (OpxText)(block + 1);
  if (chars && count) {
    memcpy(text, chars, (size_t)count * sizeof(OpxChar));
  } else {
    memset(text, 0, (size_t)count * sizeof(OpxChar));
  }
  text[count] = 0;
  return text;
}

/* Number of characters; 0 for null. */
static inline uint32_t OpxTextLength(OpxConstText text) {
  return text ? ((const uint32_t*)(const void*)text)[-1] / (uint32_t)sizeof(OpxChar) : 0u;
}

static inline void OpxTextFree(OpxText text) {
  if (text) free(((uint32_t*)(void*)text) - 1);
}

/* ---- the list object and the memory stream ---- */

typedef struct OpxWindowList {
  int32_t Count;
  OpxWindow* Handles; /* Count handles, in the same allocation */
} OpxWindowList;

static inline OpxWindowList* OpxWindowListAlloc(int32_t count) {
  OpxWindowList* list;
  if (count < 0) count = 0;
  list = (OpxWindowList*)malloc(sizeof(OpxWindowList) + (size_t)count * sizeof(OpxWindow));
  if (!list) return NULL;
  list->Count = count;
  list->Handles = (OpxWindow*)(void*)(list + 1);
  if (count) memset(list->Handles, 0, (size_t)count * sizeof(OpxWindow));
  return list;
}

static inline void OpxWindowListFree(OpxWindowList* list) { free(list); }

typedef struct IOPXStream IOPXStream;
typedef struct IOPXStreamVtbl {
  /* Appends `count` bytes; returns the number written (count, or 0 when it failed). */
  int32_t (*Write)(IOPXStream* self, const void* data, int32_t count);
} IOPXStreamVtbl;
struct IOPXStream {
  const IOPXStreamVtbl* Vtbl;
};

/* ---- the interfaces ---- */

typedef struct IOPXPrimary IOPXPrimary;
typedef struct IOPXHostRegistry IOPXHostRegistry;
typedef struct IOPXModule IOPXModule;
typedef struct IOPXModuleCommands IOPXModuleCommands;
typedef struct IOPXUserInfo IOPXUserInfo;
typedef struct IOPXHostServices IOPXHostServices;
typedef struct IOPXConfigFile IOPXConfigFile;

/* ForEachUser's callback: (user data, the user, data). The user object is the host's and valid
 * only during the call. */
typedef void (*OpxUserCallback)(void* userData, IOPXUserInfo* user, void* data);

typedef struct IOPXPrimaryVtbl {
  OpxResult (*QueryInterface)(IOPXPrimary* self, const OpxGuid* iid, void** out); /* 0 */
  uint32_t (*AddRef)(IOPXPrimary* self);                                           /* 1 */
  uint32_t (*Release)(IOPXPrimary* self);                                          /* 2 */
  int32_t (*GetHostVersion)(IOPXPrimary* self);                                    /* 3 */
  int32_t (*GetHostFlag)(IOPXPrimary* self);                                       /* 4 */
  void (*Reserved1)(IOPXPrimary* self);                                            /* 5 */
  void (*Reserved2)(IOPXPrimary* self);                                            /* 6 */
  OpxText (*GetConfigFileName)(IOPXPrimary* self);                                 /* 7 */
  void (*Log)(IOPXPrimary* self, OpxConstText text);                               /* 8 */
  void* (*GetMainWindow)(IOPXPrimary* self);                                       /* 9 */
  void (*Reserved3)(IOPXPrimary* self, int32_t a, int32_t b);                      /* 10 */
  void (*Reserved4)(IOPXPrimary* self, int32_t a, int32_t b);                      /* 11 */
  OpxWindowList* (*FindGameWindows)(IOPXPrimary* self, int32_t gameMode);          /* 12 */
  void (*SendChat)(IOPXPrimary* self, int32_t unused, OpxConstText text, int32_t gameMode,
                   OpxWindow window);                                               /* 13 */
  void (*SendKeys)(IOPXPrimary* self, OpxConstText text, int32_t unused, OpxWindow window); /* 14 */
  void (*SendConsoleCommand)(IOPXPrimary* self, OpxConstText text, int32_t gameMode,
                             OpxWindow window);                                     /* 15 */
  int32_t (*FindPlayerSlot)(IOPXPrimary* self, OpxConstText name, int32_t gameMode,
                            OpxWindow window);                                      /* 16 */
  uint64_t (*GetNetworkLibraryBase)(IOPXPrimary* self, int32_t processId);         /* 17 */
  IOPXModule* (*FindModule)(IOPXPrimary* self, OpxConstText moduleId);             /* 18 */
  void (*ForEachUser)(IOPXPrimary* self, OpxUserCallback callback, void* userData, OpxBool connectedOnly,
                      void* data);                                                  /* 19 */
} IOPXPrimaryVtbl;
struct IOPXPrimary {
  const IOPXPrimaryVtbl* Vtbl;
};

typedef struct IOPXHostRegistryVtbl {
  OpxResult (*QueryInterface)(IOPXHostRegistry* self, const OpxGuid* iid, void** out); /* 0 */
  uint32_t (*AddRef)(IOPXHostRegistry* self);                                           /* 1 */
  uint32_t (*Release)(IOPXHostRegistry* self);                                          /* 2 */
  void (*RegisterModule)(IOPXHostRegistry* self, IOPXModule* module);                   /* 3 */
} IOPXHostRegistryVtbl;
struct IOPXHostRegistry {
  const IOPXHostRegistryVtbl* Vtbl;
};

/* One table serves both IOPXModule and IOPXModuleCommands; `self` is the object either
 * interface pointer points to. */
typedef struct IOPXModuleVtbl {
  OpxResult (*QueryInterface)(IOPXModule* self, const OpxGuid* iid, void** out); /* 0 */
  uint32_t (*AddRef)(IOPXModule* self);                                           /* 1 */
  uint32_t (*Release)(IOPXModule* self);                                          /* 2 */
  OpxText (*GetModuleId)(IOPXModule* self);                                       /* 3 */
  OpxText (*GetModuleVersion)(IOPXModule* self);                                  /* 4 */
  OpxText (*GetVendor)(IOPXModule* self);                                         /* 5 */
  OpxText (*GetDisplayName)(IOPXModule* self);                                    /* 6 */
  OpxText (*GetDescription)(IOPXModule* self);                                    /* 7 */
  void (*Notify1)(IOPXModule* self, void* a, void* b, int32_t c);                 /* 8 */
  void (*Notify2)(IOPXModule* self, void* a);                                     /* 9 */
  OpxBool (*Query1)(IOPXModule* self, void* a);                                   /* 10 */
  OpxBool (*Query2)(IOPXModule* self, void* a);                                   /* 11 */
  OpxBool (*Query3)(IOPXModule* self, void* a, int32_t b);                        /* 12 */
  OpxBool (*Query4)(IOPXModule* self, void* a, int32_t b);                        /* 13 */
  OpxBool (*Query5)(IOPXModule* self, void* a, int32_t b);                        /* 14 */
  OpxBool8 (*Query6)(IOPXModule* self, OpxValue a, OpxValue b, OpxValue c);       /* 15 */
  OpxText (*GetText1)(IOPXModule* self, OpxValue a);                              /* 16 */
  void (*Notify3)(IOPXModule* self, OpxValue a);                                  /* 17 */
  int32_t (*GetValue1)(IOPXModule* self, OpxValue a);                             /* 18 */
  int32_t (*GetValue2)(IOPXModule* self);                                         /* 19 */
  OpxText (*GetText2)(IOPXModule* self, OpxValue a, OpxValue b);                  /* 20 */
  OpxText (*GetText3)(IOPXModule* self, OpxValue a, OpxValue b);                  /* 21 */
  int32_t (*GetValue3)(IOPXModule* self, OpxValue a);                             /* 22 */
  void (*Notify4)(IOPXModule* self, OpxValue a, OpxValue b, OpxValue c);          /* 23 */
  /* The data and the stream are the host's; the module sets *handled to OPX_TRUE when it
   * answered, and the stream's bytes are the whole answer. */
  void (*HandleExtendedCommand)(IOPXModule* self, int32_t number, const void* data, int32_t length,
                                IOPXUserInfo* user, IOPXStream* reply, OpxBool* handled); /* 24 */
} IOPXModuleVtbl;
struct IOPXModule {
  const IOPXModuleVtbl* Vtbl;
};
struct IOPXModuleCommands {
  const IOPXModuleVtbl* Vtbl;
};

/* The host's object for one user; not reference counted (AddRef and Release do nothing): valid
 * only during the call that handed it over. */
typedef struct IOPXUserInfoVtbl {
  OpxResult (*QueryInterface)(IOPXUserInfo* self, const OpxGuid* iid, void** out); /* 0 */
  uint32_t (*AddRef)(IOPXUserInfo* self);                                           /* 1 */
  uint32_t (*Release)(IOPXUserInfo* self);                                          /* 2 */
  OpxText (*GetName)(IOPXUserInfo* self);                                           /* 3 */
  OpxText (*GetPassword)(IOPXUserInfo* self);                                       /* 4 */
  int32_t (*GetLevel)(IOPXUserInfo* self);                                          /* 5 */
  OpxText (*GetRemoteAddress)(IOPXUserInfo* self);                                  /* 6 */
} IOPXUserInfoVtbl;
struct IOPXUserInfo {
  const IOPXUserInfoVtbl* Vtbl;
};

/* ---- ours: services of the host beyond the tables above (QueryInterface IID_IOPXHostServices) ---- */

typedef void (*OpxTask)(void* context);
/* Runs under the host's configuration lock with commandpost.ini loaded; what it writes is saved
 * whole when it returns. */
typedef void (*OpxConfigEdit)(void* context, IOPXConfigFile* config);

typedef struct IOPXHostServicesVtbl {
  OpxResult (*QueryInterface)(IOPXHostServices* self, const OpxGuid* iid, void** out); /* 0 */
  uint32_t (*AddRef)(IOPXHostServices* self);                                           /* 1 */
  uint32_t (*Release)(IOPXHostServices* self);                                          /* 2 */
  /* Runs task(context) once on the main thread, from any thread. OPX_S_OK or OPX_E_FAIL. */
  OpxResult (*PostToMainThread)(IOPXHostServices* self, OpxTask task, void* context);  /* 3 */
  /* A repeating timer on the main thread; the first run one interval from now. Its id (above 0),
   * or 0 when it could not be set. */
  int32_t (*AddTimer)(IOPXHostServices* self, int32_t intervalMs, OpxTask task, void* context); /* 4 */
  void (*RemoveTimer)(IOPXHostServices* self, int32_t timerId);                        /* 5 */
  /* Read-change-write of commandpost.ini under the host's configuration lock. OPX_S_OK when
   * the edit ran (and its changes, if any, were saved), OPX_E_FAIL otherwise (nothing saved). */
  OpxResult (*EditConfig)(IOPXHostServices* self, OpxConfigEdit edit, void* context); /* 6 */
} IOPXHostServicesVtbl;
struct IOPXHostServices {
  const IOPXHostServicesVtbl* Vtbl;
};

/* The loaded ini file handed to an OpxConfigEdit; valid only during that call. Sections and keys
 * are compared without case. */
typedef struct IOPXConfigFileVtbl {
  OpxText (*ReadString)(IOPXConfigFile* self, OpxConstText section, OpxConstText key, OpxConstText fallback); /* 0 */
  void (*WriteString)(IOPXConfigFile* self, OpxConstText section, OpxConstText key, OpxConstText value); /* 1 */
  void (*DeleteKey)(IOPXConfigFile* self, OpxConstText section, OpxConstText key);  /* 2 */
  void (*EraseSection)(IOPXConfigFile* self, OpxConstText section);                 /* 3 */
  /* The section's key names, each followed by a line feed. */
  OpxText (*ReadSection)(IOPXConfigFile* self, OpxConstText section);               /* 4 */
} IOPXConfigFileVtbl;
struct IOPXConfigFile {
  const IOPXConfigFileVtbl* Vtbl;
};

/* ---- the entry point every module exports ---- */

/* OpxInit20(host): takes a reference to the host, creates the module object, registers it with
 * the host's IOPXHostRegistry and returns -1. */
typedef int32_t (*OpxInit20Proc)(IOPXPrimary* host);
#define OPX_INIT_PROC_NAME "OpxInit20"

/* ---- slot offsets ---- */

#define OPX_SLOT(n) ((size_t)(n) * sizeof(void (*)(void)))
#define OPX_ASSERT_SLOT(table, member, n) \
  OPX_STATIC_ASSERT(offsetof(table, member) == OPX_SLOT(n), #table "." #member " is not slot " #n)

OPX_ASSERT_SLOT(IOPXPrimaryVtbl, QueryInterface, 0);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, AddRef, 1);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, Release, 2);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, GetHostVersion, 3);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, GetHostFlag, 4);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, Reserved1, 5);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, Reserved2, 6);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, GetConfigFileName, 7);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, Log, 8);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, GetMainWindow, 9);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, Reserved3, 10);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, Reserved4, 11);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, FindGameWindows, 12);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, SendChat, 13);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, SendKeys, 14);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, SendConsoleCommand, 15);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, FindPlayerSlot, 16);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, GetNetworkLibraryBase, 17);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, FindModule, 18);
OPX_ASSERT_SLOT(IOPXPrimaryVtbl, ForEachUser, 19);
OPX_STATIC_ASSERT(sizeof(IOPXPrimaryVtbl) == OPX_SLOT(20), "IOPXPrimary has 17 own slots");

OPX_ASSERT_SLOT(IOPXHostRegistryVtbl, QueryInterface, 0);
OPX_ASSERT_SLOT(IOPXHostRegistryVtbl, AddRef, 1);
OPX_ASSERT_SLOT(IOPXHostRegistryVtbl, Release, 2);
OPX_ASSERT_SLOT(IOPXHostRegistryVtbl, RegisterModule, 3);
OPX_STATIC_ASSERT(sizeof(IOPXHostRegistryVtbl) == OPX_SLOT(4), "IOPXHostRegistry has 1 own slot");

OPX_ASSERT_SLOT(IOPXModuleVtbl, QueryInterface, 0);
OPX_ASSERT_SLOT(IOPXModuleVtbl, AddRef, 1);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Release, 2);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetModuleId, 3);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetModuleVersion, 4);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetVendor, 5);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetDisplayName, 6);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetDescription, 7);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Notify1, 8);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Notify2, 9);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Query1, 10);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Query2, 11);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Query3, 12);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Query4, 13);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Query5, 14);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Query6, 15);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetText1, 16);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Notify3, 17);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetValue1, 18);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetValue2, 19);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetText2, 20);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetText3, 21);
OPX_ASSERT_SLOT(IOPXModuleVtbl, GetValue3, 22);
OPX_ASSERT_SLOT(IOPXModuleVtbl, Notify4, 23);
OPX_ASSERT_SLOT(IOPXModuleVtbl, HandleExtendedCommand, 24);
OPX_STATIC_ASSERT(sizeof(IOPXModuleVtbl) == OPX_SLOT(25), "IOPXModule has 22 own slots");

OPX_ASSERT_SLOT(IOPXUserInfoVtbl, QueryInterface, 0);
OPX_ASSERT_SLOT(IOPXUserInfoVtbl, AddRef, 1);
OPX_ASSERT_SLOT(IOPXUserInfoVtbl, Release, 2);
OPX_ASSERT_SLOT(IOPXUserInfoVtbl, GetName, 3);
OPX_ASSERT_SLOT(IOPXUserInfoVtbl, GetPassword, 4);
OPX_ASSERT_SLOT(IOPXUserInfoVtbl, GetLevel, 5);
OPX_ASSERT_SLOT(IOPXUserInfoVtbl, GetRemoteAddress, 6);
OPX_STATIC_ASSERT(sizeof(IOPXUserInfoVtbl) == OPX_SLOT(7), "IOPXUserInfo has 4 own slots");

OPX_ASSERT_SLOT(IOPXHostServicesVtbl, PostToMainThread, 3);
OPX_ASSERT_SLOT(IOPXHostServicesVtbl, AddTimer, 4);
OPX_ASSERT_SLOT(IOPXHostServicesVtbl, RemoveTimer, 5);
OPX_ASSERT_SLOT(IOPXHostServicesVtbl, EditConfig, 6);

OPX_STATIC_ASSERT(sizeof(OpxBool) == 2 && sizeof(OpxBool8) == 1 && sizeof(OpxWindow) == 4, "ABI widths");
OPX_STATIC_ASSERT(sizeof(OpxGuid) == 16, "GUID layout");

#ifdef __cplusplus
}
#endif

#endif /* RALLYPOINT_OPX_INTERFACE_H */
