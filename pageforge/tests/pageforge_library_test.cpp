// pageforge.so as programs reach it: the exported entry points, registration in the registry
// files, the object with its event sink, and the page written whole.
#include <gtest/gtest.h>

#include "pageforge/pageforge_client.h"
#include "platform/file_io.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/testing/test_support.h"

namespace rp::pageforge {
namespace {

// Every test loads the same built library file from the test binary folder.
std::string LibraryPath() { return testing::BinDir() + "/pageforge.so"; }

// Reads one value from the ClassesRoot hive; an empty name reads the key's default value, and
// "(missing)" comes back when the key or value is absent, which the unregister checks depend on.
std::string Default(const std::string& key, const std::string& name = "") {
  return platform::RegistryReadString(platform::Hive::ClassesRoot, key, name, "(missing)");
}

// Checks one full cycle on the registry: creation fails, registering writes the keys, a live
// object blocks unloading, and unregistering removes the keys so creation fails again.
TEST(PageforgeLibrary, RegisteringWritesTheClassProgIdTypeLibAndInterfaces) {
  platform::Library lib(LibraryPath());
  auto reg = lib.Find<HRESULT (*)()>("DllRegisterServer");
  auto unreg = lib.Find<HRESULT (*)()>("DllUnregisterServer");
  ASSERT_TRUE(reg && unreg && lib.FindSymbol("DllGetClassObject") && lib.FindSymbol("DllCanUnloadNow"));
  // Before registration the client finds no class and throws instead of returning an empty
  // pointer.
  EXPECT_THROW(CreateTemplateProcessor(), EPageforgeUnavailable);

  ASSERT_EQ(reg(), S_OK);
  const std::string clsid = "{DA207466-790F-48DE-B2CD-30B56CAF9BAC}";
  EXPECT_EQ(Default("CLSID\\" + clsid), "TemplateProcessor Object");
  // The server entry must name the file that was actually loaded, so the client can load that file
  // from the registry.
  EXPECT_EQ(Default("CLSID\\" + clsid + "\\InprocServer32"), lib.Path());
  EXPECT_EQ(Default("CLSID\\" + clsid + "\\InprocServer32", "ThreadingModel"), "Apartment");
  EXPECT_EQ(Default("CLSID\\" + clsid + "\\ProgID"), "pageforge.TemplateProcessor");
  EXPECT_EQ(Default("pageforge.TemplateProcessor\\CLSID"), clsid);
  EXPECT_EQ(Default("TypeLib\\{66BC93A9-B38E-4041-B8FC-AA4A6D3B5DCE}\\1.0"), "pageforge Library");
  EXPECT_EQ(Default("Interface\\{375D2227-BD64-44AD-8E7A-87A7482E3A51}"), "ITemplateProcessor");
  EXPECT_EQ(Default("Interface\\{635ED007-2864-42CF-AE3C-1836FC085F7D}"), "ITemplateProcessorEvents");
  // The registry is kept in a hive file on disk.
  EXPECT_TRUE(std::filesystem::exists(platform::Registry::HiveFile(platform::Hive::ClassesRoot)));

  TTemplateProcessorPtr p = CreateTemplateProcessor();
  ASSERT_TRUE(p);
  auto canUnload = lib.Find<HRESULT (*)()>("DllCanUnloadNow");
  // While the object created above still lives, the library refuses to unload; releasing it
  // changes the answer to S_OK.
  EXPECT_EQ(canUnload(), S_FALSE);
  p.reset();
  EXPECT_EQ(canUnload(), S_OK);

  // After unregistering, each key written above reads back as the "(missing)" fallback.
  ASSERT_EQ(unreg(), S_OK);
  EXPECT_EQ(Default("CLSID\\" + clsid), "(missing)");
  EXPECT_EQ(Default("pageforge.TemplateProcessor\\CLSID"), "(missing)");
  EXPECT_EQ(Default("TypeLib\\{66BC93A9-B38E-4041-B8FC-AA4A6D3B5DCE}\\1.0"), "(missing)");
  EXPECT_THROW(CreateTemplateProcessor(), EPageforgeUnavailable);
}

// Shows that the factory is handed out only for its own class ID and builds only interfaces the
// object implements.
TEST(PageforgeLibrary, TheClassFactoryHandsOutOnlyItsClass) {
  platform::Library lib(LibraryPath());
  auto get = lib.Find<HRESULT (*)(const GUID*, const GUID*, void**)>("DllGetClassObject");
  void* out = nullptr;
  // Asking with an unrelated class ID yields CLASS_E_CLASSNOTAVAILABLE, not a factory.
  EXPECT_EQ(get(&IID_IUnknown, &IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
  ASSERT_EQ(get(&CLASS_TemplateProcessor, &IID_IClassFactory, &out), S_OK);
  auto* factory = static_cast<IClassFactory*>(out);
  void* obj = nullptr;
  // A recordset interface is not one the object implements, so creation fails with E_NOINTERFACE.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID__Recordset, &obj), E_NOINTERFACE);
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_ITemplateProcessor, &obj), S_OK);
  // The created object is released so no reference outlives the library handle.
  static_cast<ITemplateProcessor*>(obj)->Release();
  EXPECT_EQ(GuidToString(CLASS_TemplateProcessor), "{DA207466-790F-48DE-B2CD-30B56CAF9BAC}");
}

// Replaces each unknown tag with its name in brackets: "<#Logo>" has size 7, substr(2, 4) gives
// "Logo", and the result is "[Logo]".
struct Sink : ITemplateProcessorEvents {
  std::string OnHtmlTag(const std::string& tag) override { return "[" + tag.substr(2, tag.size() - 3) + "]"; }
};

// One template goes through four renders: with a sink, without one, with a script error and with a
// missing file; a failed render must leave the last good page untouched.
TEST(PageforgeLibrary, ProcessTemplateWritesThePageWholeAndForwardsTagsToOneSink) {
  std::string dir = testing::ScratchDir("process");
  // The loop writes field n and a comma for each record, then ends with the tag <#Logo>, which
  // names no field.
  platform::WriteFileAtomic(dir + "/t.htf", "<% var e = new Enumerator(dataSetAdapter.Records); for (; !e.atEnd(); e.moveNext()) { %><#n>,<% } %><#Logo>");
  platform::WriteFileAtomic(dir + "/bad.htf", "ok\r\n<% nothing(); %>");
  MemoryRecordset data({{"n", TFieldType::Integer, "INTEGER"}}, {{int64_t{1}}, {int64_t{2}}});
  TTemplateProcessorPtr p = CreateTemplateProcessorFrom(LibraryPath());
  Sink sink, other;
  ASSERT_EQ(p->Advise(&sink), S_OK);
  // Only one sink is accepted; a second Advise is refused with CONNECT_E_ADVISELIMIT.
  EXPECT_EQ(p->Advise(&other), CONNECT_E_ADVISELIMIT);
  ASSERT_EQ(p->ProcessTemplate(&data, (dir + "/t.htf").c_str(), (dir + "/out.htm").c_str()), S_OK);
  EXPECT_EQ(platform::ReadFileBytes(dir + "/out.htm"), "1,2,[Logo]");
  // The unknown tag is recorded with template name and line even though the sink supplied its
  // text.
  EXPECT_EQ(p->UnknownTags(), (std::vector<std::string>{"t.htf(1): <#Logo>"}));
  // Without a sink the unknown tag writes nothing, so the page loses "[Logo]".
  p->Unadvise();
  ASSERT_EQ(p->ProcessTemplate(&data, (dir + "/t.htf").c_str(), (dir + "/out.htm").c_str()), S_OK);
  EXPECT_EQ(platform::ReadFileBytes(dir + "/out.htm"), "1,2,");

  EXPECT_EQ(p->ProcessTemplate(&data, (dir + "/bad.htf").c_str(), (dir + "/out.htm").c_str()), E_FAIL);
  EXPECT_EQ(p->ErrorMessage(), "bad.htf(2): ReferenceError: identifier 'nothing' undefined");
  // The failed render did not replace or truncate out.htm.
  EXPECT_EQ(platform::ReadFileBytes(dir + "/out.htm"), "1,2,");
  EXPECT_EQ(p->ProcessTemplate(&data, (dir + "/none.htf").c_str(), (dir + "/out.htm").c_str()), E_FAIL);
  EXPECT_EQ(p->ErrorMessage(), "none.htf: the template cannot be read");
}

}  // namespace
}  // namespace rp::pageforge
