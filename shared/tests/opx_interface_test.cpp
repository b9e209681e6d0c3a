// The plug-in contract: slot layout (also as a C compiler sees it), TBaseOpxTool's answers through
// every slot, QueryInterface, reference counting and the interface texts.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "shared/opx_base_tool.h"
#include "shared/opx_interface.h"
#include "shared/opx_support.h"

// OpxCLayout is compiled as C in its own file. The extern "C" linkage lets the C++ test call it by
// its unmangled name.
extern "C" size_t OpxCLayout(int which);

namespace rp {
namespace {

// A host with a registry and a reference count, enough for a module object.
struct FakeHost {
  // primary must stay the first member: Of(IOPXPrimary*) casts the interface pointer straight to
  // FakeHost, which only works at offset 0.
  IOPXPrimary primary{&kPrimary};
  // registry is not at offset 0, so its Of overload subtracts offsetof(FakeHost, registry) to get
  // back to the host.
  IOPXHostRegistry registry{&kRegistry};
  // One count shared by both interfaces: it rises on every AddRef and every successful Query and
  // falls on every Release.
  int refs = 0;
  std::vector<IOPXModule*> modules;

  static FakeHost* Of(IOPXPrimary* p) { return reinterpret_cast<FakeHost*>(p); }
  static FakeHost* Of(IOPXHostRegistry* r) {
    return reinterpret_cast<FakeHost*>(reinterpret_cast<char*>(r) - offsetof(FakeHost, registry));
  }
  // Hands out the primary or the registry interface and takes one reference. Any other GUID gets
  // null and OPX_E_NOINTERFACE without a reference.
  static OpxResult Query(FakeHost* h, const OpxGuid* iid, void** out) {
    if (OpxSameGuid(iid, &IID_IOPXPrimary)) {
      *out = &h->primary;
    } else if (OpxSameGuid(iid, &IID_IOPXHostRegistry)) {
      *out = &h->registry;
    } else {
      *out = nullptr;
      return OPX_E_NOINTERFACE;
    }
    ++h->refs;
    return OPX_S_OK;
  }
  // Three live slots (QueryInterface, AddRef, Release) and 17 nulls make 20 slots, the table size
  // the layout test expects.
  static inline const IOPXPrimaryVtbl kPrimary = {
      [](IOPXPrimary* p, const OpxGuid* iid, void** out) { return Query(Of(p), iid, out); },
      [](IOPXPrimary* p) { return static_cast<uint32_t>(++Of(p)->refs); },
      [](IOPXPrimary* p) { return static_cast<uint32_t>(--Of(p)->refs); },
      // the host services a module object does not need here
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  // Four slots, matching the 4-slot registry table. The fourth registers a module: it takes a
  // reference with the module's own AddRef and keeps the pointer. FakeHost never releases it, so
  // the test releases through modules[0].
  static inline const IOPXHostRegistryVtbl kRegistry = {
      [](IOPXHostRegistry* r, const OpxGuid* iid, void** out) { return Query(Of(r), iid, out); },
      [](IOPXHostRegistry* r) { return static_cast<uint32_t>(++Of(r)->refs); },
      [](IOPXHostRegistry* r) { return static_cast<uint32_t>(--Of(r)->refs); },
      [](IOPXHostRegistry* r, IOPXModule* m) {
        m->Vtbl->AddRef(m);
        Of(r)->modules.push_back(m);
      },
  };
};

// The destructor sets the caller's flag, so a test can see the moment the last Release deletes the
// object.
class CountedTool : public TBaseOpxTool {
 public:
  CountedTool(IOPXPrimary* host, bool* destroyed)
      : TBaseOpxTool(host, "1.2.3.4", "Display \xe6", "Vendor.Tool", "Description \x80", "Vendor"),
        destroyed_(destroyed) {}
  ~CountedTool() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

TEST(OpxInterface, SlotsSitWhereTheTablesSayAlsoForACCompiler) {
  // Sizes are counted in pointer-sized slots. ForEachUser is the last of 20 primary slots, and
  // HandleExtendedCommand is the last of 25 module slots.
  const size_t slot = sizeof(void*);
  EXPECT_EQ(OpxCLayout(0), 20 * slot);
  EXPECT_EQ(OpxCLayout(1), 19 * slot);
  EXPECT_EQ(OpxCLayout(2), 25 * slot);
  EXPECT_EQ(OpxCLayout(3), 24 * slot);
  EXPECT_EQ(OpxCLayout(4), 7 * slot);
  EXPECT_EQ(OpxCLayout(5), 4 * slot);
  EXPECT_EQ(OpxCLayout(6), 6 * slot);
  EXPECT_EQ(OpxCLayout(7), 16u);
  EXPECT_EQ(OpxCLayout(8), 2u);
  EXPECT_EQ(OpxCLayout(9), sizeof(OpxWindowList));
  // These two offsets are checked from C++ only.
  EXPECT_EQ(offsetof(IOPXPrimaryVtbl, FindModule), 18 * slot);
  EXPECT_EQ(offsetof(IOPXModuleVtbl, Query6), 15 * slot);
  EXPECT_EQ(IID_IOPXModuleCommands.Data1, 0xAB02CD45u);
  EXPECT_EQ(IID_IOPXUserInfo.Data4[7], 0x71);
}

TEST(OpxInterface, BaseToolAnswersEverySlotWithItsDefault) {
  FakeHost host;
  bool destroyed = false;
  // Allocated with new because the object is deleted by its own last Release; the test never
  // deletes it.
  auto* tool = new CountedTool(&host.primary, &destroyed);
  IOPXModule* m = tool->Module();
  const IOPXModuleVtbl* v = m->Vtbl;
  struct Case {
    const char* slot;
    std::function<std::string()> call;
    std::string expected;
  };
  auto text = [](OpxText t) { return TakeOpxText(t); };
  auto num = [](int64_t n) { return std::to_string(n); };
  int dummy = 0;
  // Each label starts with its vtable slot index. The Notify slots return nothing, so "-" only
  // shows that the call came back.
  const std::vector<Case> cases = {
      {"3 GetModuleId", [&] { return text(v->GetModuleId(m)); }, "Vendor.Tool"},
      {"4 GetModuleVersion", [&] { return text(v->GetModuleVersion(m)); }, "1.2.3.4"},
      {"5 GetVendor", [&] { return text(v->GetVendor(m)); }, "Vendor"},
      {"6 GetDisplayName", [&] { return text(v->GetDisplayName(m)); }, "Display \xe6"},
      {"7 GetDescription", [&] { return text(v->GetDescription(m)); }, "Description \x80"},
      {"8 Notify1", [&] { v->Notify1(m, &dummy, &dummy, 1); return std::string("-"); }, "-"},
      {"9 Notify2", [&] { v->Notify2(m, &dummy); return std::string("-"); }, "-"},
      {"10 Query1", [&] { return num(v->Query1(m, &dummy)); }, "-1"},
      {"11 Query2", [&] { return num(v->Query2(m, &dummy)); }, "-1"},
      {"12 Query3", [&] { return num(v->Query3(m, &dummy, 2)); }, "-1"},
      {"13 Query4", [&] { return num(v->Query4(m, &dummy, 2)); }, "-1"},
      {"14 Query5", [&] { return num(v->Query5(m, &dummy, 2)); }, "-1"},
      {"15 Query6", [&] { return num(v->Query6(m, 1, 2, 3)); }, "0"},
      {"16 GetText1", [&] { return text(v->GetText1(m, 1)); }, ""},
      {"17 Notify3", [&] { v->Notify3(m, 1); return std::string("-"); }, "-"},
      {"18 GetValue1", [&] { return num(v->GetValue1(m, 1)); }, "0"},
      {"19 GetValue2", [&] { return num(v->GetValue2(m)); }, "0"},
      {"20 GetText2", [&] { return text(v->GetText2(m, 1, 2)); }, ""},
      {"21 GetText3", [&] { return text(v->GetText3(m, 1, 2)); }, ""},
      {"22 GetValue3", [&] { return num(v->GetValue3(m, 1)); }, "0"},
      {"23 Notify4", [&] { v->Notify4(m, 1, 2, 3); return std::string("-"); }, "-"},
      {"24 HandleExtendedCommand",
       [&] {
         // handled starts as true, so the default's answer of false (0) is visible.
         OpxBool handled = OPX_TRUE;
         v->HandleExtendedCommand(m, 7, "x", 1, nullptr, nullptr, &handled);
         return num(handled);
       },
       "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.call(), c.expected) << c.slot;

  // The object keeps the host with a reference until its last Release.
  EXPECT_EQ(host.refs, 1);
  RegisterOpxModule(&host.primary, tool);
  ASSERT_EQ(host.modules.size(), 1u);
  EXPECT_EQ(host.refs, 1);  // the registry's reference was given back
  // The registry still holds its reference, so releasing the creator's reference leaves 1 and the
  // object alive.
  EXPECT_EQ(tool->Release(), 1u);
  EXPECT_FALSE(destroyed);
  // The last Release goes through the pointer the registry kept. It destroys the tool, which gives
  // back the host reference taken by the constructor.
  EXPECT_EQ(v->Release(host.modules[0]), 0u);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(host.refs, 0);
}

TEST(OpxInterface, QueryInterfaceAnswersTheModuleInterfacesOnly) {
  FakeHost host;
  bool destroyed = false;
  auto* tool = new CountedTool(&host.primary, &destroyed);
  IOPXModule* m = tool->Module();
  struct Case {
    const OpxGuid* iid;
    bool answers;
  } cases[] = {{&IID_IUnknown, true},          {&IID_IOPXModule, true},      {&IID_IOPXModuleCommands, true},
               {&IID_IOPXPrimary, false},      {&IID_IOPXHostRegistry, false}, {&IID_IOPXUserInfo, false},
               {&IID_IOPXHostServices, false}};
  // A GUID that matches none of the interfaces.
  OpxGuid unknown = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  // Starts at 1 for the reference the object holds from creation.
  int expectedRefs = 1;
  for (const auto& c : cases) {
    // out is preset to non-null, so a refusal must actively write null.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(m->Vtbl->QueryInterface(m, c.iid, &out), c.answers ? OPX_S_OK : OPX_E_NOINTERFACE) << c.iid->Data1;
    // All three module interfaces answer with the same pointer m.
    EXPECT_EQ(out, c.answers ? static_cast<void*>(m) : nullptr) << c.iid->Data1;
    if (c.answers) ++expectedRefs;
  }
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(m->Vtbl->QueryInterface(m, &unknown, &out), OPX_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  // Every answer took a reference.
  for (int i = expectedRefs; i > 1; --i) EXPECT_EQ(m->Vtbl->Release(m), static_cast<uint32_t>(i - 1));
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(m->Vtbl->Release(m), 0u);
  EXPECT_TRUE(destroyed);
}

TEST(OpxInterface, TextsCarryWindows1252AsUtf16AndNullIsEmpty) {
  struct Case {
    std::string cp1252;
    std::u16string utf16;
  } cases[] = {{"", u""}, {"abc", u"abc"}, {"\xe6", u"\u00e6"}, {"\x80", u"\u20ac"}, {"K\xf8" "be 5\x80", u"K\u00f8be 5\u20ac"}};
  for (const auto& c : cases) {
    OpxText t = NewOpxText(c.cp1252);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(OpxTextLength(t), c.utf16.size());
    // A 32-bit byte count sits just before the characters, at two bytes per UTF-16 unit, so "abc"
    // gives 6.
    EXPECT_EQ(reinterpret_cast<const uint32_t*>(t)[-1], c.utf16.size() * 2);  // byte length prefix
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(t)), c.utf16);
    // A zero unit follows the counted characters.
    EXPECT_EQ(t[OpxTextLength(t)], 0);
    EXPECT_EQ(TakeOpxText(t), c.cp1252);
  }
  // A null text acts as empty for length and conversion, and freeing null is accepted.
  EXPECT_EQ(OpxTextLength(nullptr), 0u);
  EXPECT_EQ(OpxTextToString(nullptr), "");
  OpxTextFree(nullptr);
  // A character outside the code page arrives as '?'.
  const OpxChar han[] = {0x4E2D};
  // U+4E2D has no Windows-1252 form.
  EXPECT_EQ(TakeOpxText(OpxTextAlloc(han, 1)), "?");

  // The allocated list has Count set, and its handles start at zero.
  OpxWindowList* list = OpxWindowListAlloc(3);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->Count, 3);
  list->Handles[2] = 77;
  EXPECT_EQ(list->Handles[0], 0u);
  OpxWindowListFree(list);
}

}  // namespace
}  // namespace rp
