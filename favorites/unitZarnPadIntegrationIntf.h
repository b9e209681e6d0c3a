/* The interfaces between the favorites client and its tool plug-ins (pad*.so), as a C ABI:
 * IPadPrimary is the client's side, offered to every plug-in through PadInit20; IPadTool is a tool
 * object a plug-in registers. Each is a pointer to a table of functions in slot order, the three
 * basic slots first (QueryInterface, AddRef, Release; reference counting is not used: AddRef and
 * Release answer -1). Booleans are 16-bit, true = -1. Texts are UTF-8 and zero-terminated; a text
 * one side returns is freed by the same side (FreeText of the interface that made it). Elements of
 * the favorites file are libxml2 nodes owned by the client: valid until the next FavoritesNode or
 * SaveFavorites call.
 */
#ifndef RALLYPOINT_UNIT_ZARN_PAD_INTEGRATION_INTF_H
#define RALLYPOINT_UNIT_ZARN_PAD_INTEGRATION_INTF_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int16_t PadBool;
#define PAD_TRUE ((PadBool)-1)
#define PAD_FALSE ((PadBool)0)

typedef struct PadGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} PadGuid;

/* {A3D58967-21AA-4B0D-A8A9-EC1665FFD65F} */
static const PadGuid IID_IPadPrimary = {0xA3D58967, 0x21AA, 0x4B0D, {0xA8, 0xA9, 0xEC, 0x16, 0x65, 0xFF, 0xD6, 0x5F}};
/* {0E058EDE-E580-4248-8400-F75540B4C778} */
static const PadGuid IID_IPadTool = {0x0E058EDE, 0xE580, 0x4248, {0x84, 0x00, 0xF7, 0x55, 0x40, 0xB4, 0xC7, 0x78}};

#define PAD_S_OK 0
#define PAD_E_NOINTERFACE ((int32_t)0x80004002)

struct _xmlNode; /* a libxml2 element of the favorites file */
typedef struct _xmlNode* PadElement;

typedef struct IPadPrimary IPadPrimary;
typedef struct IPadTool IPadTool;

typedef struct IPadPrimaryVtbl {
  int32_t (*QueryInterface)(IPadPrimary* self, const PadGuid* iid, void** object);
  int32_t (*AddRef)(IPadPrimary* self);  /* -1 */
  int32_t (*Release)(IPadPrimary* self); /* -1 */
  int32_t (*GetBuildNumber)(IPadPrimary* self);
  int32_t (*GetGameMode)(IPadPrimary* self);
  void (*ResumeRefresh)(IPadPrimary* self);
  void (*SuspendRefresh)(IPadPrimary* self);
  void (*PrepareGameConfig)(IPadPrimary* self);
  void (*MakeStartup)(IPadPrimary* self);
  void (*DeleteSelected)(IPadPrimary* self);
  PadElement (*FavoritesNode)(IPadPrimary* self, const char* xpath); /* empty or NULL: the root */
  void (*SaveFavorites)(IPadPrimary* self, PadElement element);
  char* (*FavoritesFilePath)(IPadPrimary* self);
  char* (*GetValue)(IPadPrimary* self, const char* name);
  void (*SetValue)(IPadPrimary* self, const char* name, const char* value);
  PadBool (*DecodeNk)(IPadPrimary* self, const char* nk, char** host, int32_t* port);
  char* (*EncodeAddress)(IPadPrimary* self, const char* address);
  PadBool (*EditPlayerName)(IPadPrimary* self, const char* text, char** newText);
  void (*RegisterTool)(IPadPrimary* self, IPadTool* tool);
  void (*FreeText)(IPadPrimary* self, char* text); /* texts this interface returned */
} IPadPrimaryVtbl;

struct IPadPrimary {
  const IPadPrimaryVtbl* vtbl;
};

/* Tool flags (slot 7). */
#define PAD_TOOL_CONTEXT_MENU 1
#define PAD_TOOL_TOOLS_MENU 2
#define PAD_TOOL_MANAGE 16
#define PAD_TOOL_SEND_TO 32

typedef struct IPadToolVtbl {
  int32_t (*QueryInterface)(IPadTool* self, const PadGuid* iid, void** object);
  int32_t (*AddRef)(IPadTool* self);
  int32_t (*Release)(IPadTool* self);
  char* (*Key)(IPadTool* self);                                                  /* slot 1 */
  void* reserved2;                                                               /* slot 2, not called */
  void* reserved3;                                                               /* slot 3, not called */
  char* (*Caption)(IPadTool* self);                                              /* slot 4 */
  char* (*Hint)(IPadTool* self);                                                 /* slot 5 */
  void* reserved6;                                                               /* slot 6, not called */
  int32_t (*Flags)(IPadTool* self);                                              /* slot 7 */
  void (*Execute)(IPadTool* self, IPadPrimary* primary, PadElement server, int32_t reserved); /* slot 8 */
  PadBool (*BeforeJoin)(IPadTool* self, IPadPrimary* primary, const char* nk);   /* slot 9 */
  PadBool (*AfterJoin)(IPadTool* self, IPadPrimary* primary, const char* nk);    /* slot 10 */
  PadBool (*BeforeStart)(IPadTool* self, IPadPrimary* primary);                  /* slot 11 */
  PadBool (*AfterStart)(IPadTool* self, IPadPrimary* primary);                   /* slot 12 */
  void* reserved13;                                                              /* slot 13, not called */
  void (*SettingsChanged)(IPadTool* self, IPadPrimary* primary);                 /* slot 14 */
  void (*FreeText)(IPadTool* self, char* text); /* texts this tool returned */
} IPadToolVtbl;

struct IPadTool {
  const IPadToolVtbl* vtbl;
};

/* The export every plug-in library offers; it registers its tools through RegisterTool. */
typedef void (*PadInit20Proc)(IPadPrimary* primary);

#ifdef __cplusplus
}
#endif

#endif
