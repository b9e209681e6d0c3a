/*
 * Bridges the C slot table to the C++ class. kModuleSlots holds one function per slot, and each
 * recovers the TBaseOpxTool from the interface pointer and calls the matching virtual method.
 * Along the way, strings become newly allocated OpxText and bools become OpxBool. The constructor
 * stores the table in iface_ next to a back pointer and takes a host reference, which the
 * destructor releases. Lifetime follows the atomic count, and Release deletes the object at zero.
 */
#include "shared/opx_base_tool.h"

#include <cstddef>
#include <stdexcept>

namespace rp {
namespace {

TBaseOpxTool* Self(IOPXModule* m) { return TBaseOpxTool::FromInterface(m); }
// Each result text is a new allocation the receiving host frees.
OpxText Text(const std::string& s) { return NewOpxText(s); }
// OPX_TRUE is -1, not 1.
OpxBool Bool(bool b) { return b ? OPX_TRUE : OPX_FALSE; }

// Positional initialisation: each entry must sit in IOPXModuleVtbl's slot order, or calls reach
// the wrong method. Captureless lambdas convert to the plain function pointers the table needs.
const IOPXModuleVtbl kModuleSlots = {
    [](IOPXModule* m, const OpxGuid* iid, void** out) { return Self(m)->QueryInterface(iid, out); },
    [](IOPXModule* m) { return Self(m)->AddRef(); },
    [](IOPXModule* m) { return Self(m)->Release(); },
    [](IOPXModule* m) { return Text(Self(m)->GetModuleId()); },
    [](IOPXModule* m) { return Text(Self(m)->GetModuleVersion()); },
    [](IOPXModule* m) { return Text(Self(m)->GetVendor()); },
    [](IOPXModule* m) { return Text(Self(m)->GetDisplayName()); },
    [](IOPXModule* m) { return Text(Self(m)->GetDescription()); },
    [](IOPXModule* m, void* a, void* b, int32_t c) { Self(m)->Notify1(a, b, c); },
    [](IOPXModule* m, void* a) { Self(m)->Notify2(a); },
    [](IOPXModule* m, void* a) { return Bool(Self(m)->Query1(a)); },
    [](IOPXModule* m, void* a) { return Bool(Self(m)->Query2(a)); },
    [](IOPXModule* m, void* a, int32_t b) { return Bool(Self(m)->Query3(a, b)); },
    [](IOPXModule* m, void* a, int32_t b) { return Bool(Self(m)->Query4(a, b)); },
    [](IOPXModule* m, void* a, int32_t b) { return Bool(Self(m)->Query5(a, b)); },
    [](IOPXModule* m, OpxValue a, OpxValue b, OpxValue c) {
      // Query6's 8-bit result is 1 or 0, unlike the 16-bit OpxBool answers.
      return static_cast<OpxBool8>(Self(m)->Query6(a, b, c) ? 1 : 0);
    },
    [](IOPXModule* m, OpxValue a) { return Text(Self(m)->GetText1(a)); },
    [](IOPXModule* m, OpxValue a) { Self(m)->Notify3(a); },
    [](IOPXModule* m, OpxValue a) { return Self(m)->GetValue1(a); },
    [](IOPXModule* m) { return Self(m)->GetValue2(); },
    [](IOPXModule* m, OpxValue a, OpxValue b) { return Text(Self(m)->GetText2(a, b)); },
    [](IOPXModule* m, OpxValue a, OpxValue b) { return Text(Self(m)->GetText3(a, b)); },
    [](IOPXModule* m, OpxValue a) { return Self(m)->GetValue3(a); },
    [](IOPXModule* m, OpxValue a, OpxValue b, OpxValue c) { Self(m)->Notify4(a, b, c); },
    [](IOPXModule* m, int32_t number, const void* data, int32_t length, IOPXUserInfo* user, IOPXStream* reply,
       OpxBool* handled) {
      // Starting false means an override that never sets it reports the command as unhandled; a
      // null handled pointer is tolerated.
      bool done = false;
      Self(m)->HandleExtendedCommand(number, data, length, user, reply, done);
      if (handled) *handled = done ? OPX_TRUE : OPX_FALSE;
    },
};

}  // namespace

TBaseOpxTool::TBaseOpxTool(IOPXPrimary* host, std::string version, std::string displayName, std::string moduleId,
                           std::string description, std::string vendor)
    : iface_{{&kModuleSlots}, this},
      host_(host),
      version_(std::move(version)),
      displayName_(std::move(displayName)),
      moduleId_(std::move(moduleId)),
      description_(std::move(description)),
      vendor_(std::move(vendor)) {
  // Offset 0 is what lets FromInterface cast an interface pointer back to Interface.
  static_assert(offsetof(Interface, module) == 0);
  if (host_) host_->Vtbl->AddRef(host_);
}

TBaseOpxTool::~TBaseOpxTool() {
  if (host_) host_->Vtbl->Release(host_);
}

TBaseOpxTool* TBaseOpxTool::FromInterface(IOPXModule* module) { return reinterpret_cast<Interface*>(module)->owner; }

OpxResult TBaseOpxTool::QueryInterface(const OpxGuid* iid, void** out) {
  if (!out) return OPX_E_NOINTERFACE;
  // All three IIDs yield the same pointer, since one table serves both interfaces; each success
  // adds a reference the caller must release.
  if (OpxSameGuid(iid, &IID_IUnknown) || OpxSameGuid(iid, &IID_IOPXModule) ||
      OpxSameGuid(iid, &IID_IOPXModuleCommands)) {
    *out = &iface_.module;
    AddRef();
    return OPX_S_OK;
  }
  *out = nullptr;
  return OPX_E_NOINTERFACE;
}

uint32_t TBaseOpxTool::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t TBaseOpxTool::Release() {
  // acq_rel makes every earlier use of the object happen before the delete; after delete this only
  // the local count is returned.
  uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

void TBaseOpxTool::HandleExtendedCommand(int32_t, const void*, int32_t, IOPXUserInfo*, IOPXStream*, bool& handled) {
  handled = false;
}

void RegisterOpxModule(IOPXPrimary* host, TBaseOpxTool* tool) {
  auto* registry = OpxQuery<IOPXHostRegistry>(host, IID_IOPXHostRegistry);
  if (!registry) throw std::runtime_error("The host offers no module registry.");
  // The registry is released once registration is done; the host keeps its own module reference.
  registry->Vtbl->RegisterModule(registry, tool->Module());
  registry->Vtbl->Release(registry);
}

}  // namespace rp
