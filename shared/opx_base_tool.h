#pragma once
// TBaseOpxTool: the base class of every plug-in module object. It is reference counted, answers
// IOPXModule and IOPXModuleCommands with one slot table, keeps the host (with a reference) and the
// five identity texts, and turns each slot into a virtual method in slot order with the default
// answer. A module derives from it and overrides what it needs, usually HandleExtendedCommand.
//
// Exceptions thrown by an override travel to the host, which catches every one (host and module
// share compiler and runtime).
#include <atomic>
#include <string>

#include "shared/opx_interface.h"
#include "shared/opx_support.h"

namespace rp {

class TBaseOpxTool {
 public:
  // The object starts with one reference, the creator's. Texts are Windows-1252.
  TBaseOpxTool(IOPXPrimary* host, std::string version, std::string displayName, std::string moduleId,
               std::string description, std::string vendor);
  virtual ~TBaseOpxTool();
  TBaseOpxTool(const TBaseOpxTool&) = delete;
  TBaseOpxTool& operator=(const TBaseOpxTool&) = delete;

  // The interface pointers (no reference taken); both point at the same object.
  IOPXModule* Module() { return &iface_.module; }
  IOPXModuleCommands* Commands() { return reinterpret_cast<IOPXModuleCommands*>(&iface_.module); }
  IOPXPrimary* Host() const { return host_; }

  OpxResult QueryInterface(const OpxGuid* iid, void** out);
  uint32_t AddRef();
  uint32_t Release();  // deletes the object at zero

  // Slots 3-24 with the default answers.
  virtual std::string GetModuleId() { return moduleId_; }
  virtual std::string GetModuleVersion() { return version_; }
  virtual std::string GetVendor() { return vendor_; }
  virtual std::string GetDisplayName() { return displayName_; }
  virtual std::string GetDescription() { return description_; }
  virtual void Notify1(void*, void*, int32_t) {}
  virtual void Notify2(void*) {}
  virtual bool Query1(void*) { return true; }
  virtual bool Query2(void*) { return true; }
  virtual bool Query3(void*, int32_t) { return true; }
  virtual bool Query4(void*, int32_t) { return true; }
  virtual bool Query5(void*, int32_t) { return true; }
  virtual bool Query6(OpxValue, OpxValue, OpxValue) { return false; }
  virtual std::string GetText1(OpxValue) { return {}; }
  virtual void Notify3(OpxValue) {}
  virtual int32_t GetValue1(OpxValue) { return 0; }
  virtual int32_t GetValue2() { return 0; }
  virtual std::string GetText2(OpxValue, OpxValue) { return {}; }
  virtual std::string GetText3(OpxValue, OpxValue) { return {}; }
  virtual int32_t GetValue3(OpxValue) { return 0; }
  virtual void Notify4(OpxValue, OpxValue, OpxValue) {}
  // Called from command connection threads, several at once. Leaves `handled` false by default.
  virtual void HandleExtendedCommand(int32_t number, const void* data, int32_t length, IOPXUserInfo* user,
                                     IOPXStream* reply, bool& handled);

  // The object behind an interface pointer this class handed out.
  static TBaseOpxTool* FromInterface(IOPXModule* module);

 private:
  struct Interface {
    IOPXModule module;  // first, so the interface pointer is the struct's address
    TBaseOpxTool* owner;
  };
  Interface iface_;
  std::atomic<uint32_t> refs_{1};
  IOPXPrimary* host_;
  std::string version_, displayName_, moduleId_, description_, vendor_;
};

// OpxInit20's third step: asks the host for IOPXHostRegistry and registers the module (the host
// takes its own reference). Throws std::runtime_error when the host has no registry.
void RegisterOpxModule(IOPXPrimary* host, TBaseOpxTool* tool);

}  // namespace rp
