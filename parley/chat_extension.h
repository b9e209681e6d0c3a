/* Chat extension libraries: the host, command and filter interfaces as C vtables.
 *
 * A library "name.so" in the chat program's folder exports either or both of
 *   int Zarn23ChatExtender(IChatHost* host);   and   int Zarn23ChatFilter(IChatHost* host);
 * returning 0 on success, and registers its objects through host->vtbl->SetExtender / SetFilter
 * during that call. Every object starts with a pointer to its slot table; the first three slots
 * are QueryInterface, AddRef and Release.
 *
 * Strings: an in string is a NUL-terminated Windows-1252 text (const char*). An out string is a
 * char** that the callee sets to a text allocated with malloc (or leaves NULL for empty); the
 * caller releases it with free(). */
#ifndef RP_PARLEY_CHAT_EXTENSION_H
#define RP_PARLEY_CHAT_EXTENSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RpChatGuid {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
} RpChatGuid;

#define RP_CHAT_S_OK 0
#define RP_CHAT_E_NOINTERFACE ((int32_t)0x80004002u)

/* {2F565F83-838E-4266-A060-F3CAC433C4EC} */
#define RP_IID_ICHATHOST {0x2F565F83u, 0x838E, 0x4266, {0xA0, 0x60, 0xF3, 0xCA, 0xC4, 0x33, 0xC4, 0xEC}}
/* {C385CEC9-E631-4900-9A35-C192C8CC4ABF} */
#define RP_IID_ICHATEXTENDER {0xC385CEC9u, 0xE631, 0x4900, {0x9A, 0x35, 0xC1, 0x92, 0xC8, 0xCC, 0x4A, 0xBF}}
/* {3B4627D5-91BA-44B2-81F7-9C5863358BAC} */
#define RP_IID_ICHATFILTER {0x3B4627D5u, 0x91BA, 0x44B2, {0x81, 0xF7, 0x9C, 0x58, 0x63, 0x35, 0x8B, 0xAC}}
/* {00000000-0000-0000-C000-000000000046} */
#define RP_IID_IUNKNOWN {0x00000000u, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}

typedef struct IChatHost IChatHost;
typedef struct IChatExtender IChatExtender;
typedef struct IChatFilter IChatFilter;

typedef struct IChatHostVtbl {
  int32_t (*QueryInterface)(IChatHost* self, const RpChatGuid* iid, void** out);
  int32_t (*AddRef)(IChatHost* self);
  int32_t (*Release)(IChatHost* self);
  int32_t (*GetInterfaceVersion)(IChatHost* self);
  void (*SetExtender)(IChatHost* self, IChatExtender* extender);
  void (*SetFilter)(IChatHost* self, IChatFilter* filter);
  /* Returned strings come first, ahead of the object (result, object, arguments). */
  void (*GetUserValue)(char** result, IChatHost* self, const char* name);
  void (*SetUserValue)(IChatHost* self, const char* name, const char* value);
  void (*GetUserValueById)(char** result, IChatHost* self, int32_t userId, const char* name);
  void (*ReservedGet)(char** result, IChatHost* self, void* unused);
  void (*ReservedSet)(IChatHost* self, void* unused1, void* unused2);
} IChatHostVtbl;

struct IChatHost {
  const IChatHostVtbl* vtbl;
};

typedef struct IChatExtenderVtbl {
  int32_t (*QueryInterface)(IChatExtender* self, const RpChatGuid* iid, void** out);
  int32_t (*AddRef)(IChatExtender* self);
  int32_t (*Release)(IChatExtender* self);
  /* 1: handled, *response is sent to the user; anything else: not handled. */
  int32_t (*ExecuteCommand)(IChatExtender* self, const char* userName, const char* command,
                            const char* params, char** response);
} IChatExtenderVtbl;

struct IChatExtender {
  const IChatExtenderVtbl* vtbl;
};

typedef struct IChatFilterVtbl {
  int32_t (*QueryInterface)(IChatFilter* self, const RpChatGuid* iid, void** out);
  int32_t (*AddRef)(IChatFilter* self);
  int32_t (*Release)(IChatFilter* self);
  /* Above 0: the message is replaced with *newMessage. */
  int32_t (*FilterMessage)(IChatFilter* self, const char* userName, const char* message,
                           char** newMessage);
} IChatFilterVtbl;

struct IChatFilter {
  const IChatFilterVtbl* vtbl;
};

typedef int32_t (*RpChatRegisterFn)(IChatHost* host);

#ifdef __cplusplus
}
#endif

#endif
