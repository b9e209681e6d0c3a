// The template language: a table of templates with the page or the error each gives, the limits
// against hostile templates, and includes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <thread>

#include "pageforge/unitTemplateEngine.h"
#include "platform/file_io.h"
#include "platform/testing/test_support.h"

namespace rp {
namespace {

namespace fs = std::filesystem;

// The first row needs HTML escaping and has a null team; won is stored as 1 or 0 and typed
// Boolean. The second row's é is UTF-8 and must come out as the single Windows-1252 byte 0xE9.
MemoryRecordset Players() {
  return MemoryRecordset(
      {{"player", TFieldType::String, "TEXT"}, {"kills", TFieldType::Integer, "INTEGER"},
       {"ratio", TFieldType::Float, "REAL"}, {"team", TFieldType::String, "TEXT"}, {"won", TFieldType::Boolean, "BOOLEAN"}},
      {{std::string("Red <Fox> & \"Co\""), int64_t{7}, 2.333, std::monostate{}, int64_t{1}},
       {std::string("Bl\xC3\xA9u"), int64_t{3}, 0.1, std::string("Blue"), int64_t{0}}});
}

// One table entry: name is also the test name and the scratch folder name.
struct Case {
  const char* name;
  std::map<std::string, std::string> files;  // "t.htf" is rendered
  std::string page;                          // expected page, when error is empty
  std::string error;                         // expected error text
};

// Opens a loop over the records; each template that uses it closes it with "<% } %>".
const char* const kLoop = "<% var e = new Enumerator(dataSetAdapter.Records); for (; !e.atEnd(); e.moveNext()) { %>";

// Each entry gives the template files and either the page or the start of the error text. Static
// bytes, "<# x>" with a space and plain HTML comments pass through unchanged. Field tags match
// names in any case, ignore attributes and write escaped display text, so null gives nothing and 1
// gives True. Expressions written by script come out in Windows-1252, and characters outside it
// become references: U+0101 becomes &#257;, and the surrogate pair becomes &#128512;.
std::vector<Case> Cases() {
  return {
      {"StaticTextIsCopiedByteForByte", {{"t.htf", "<HTML>\r\n\x80\xE9 a < b <!-- note --> <# x>\n"}},
       "<HTML>\r\n\x80\xE9 a < b <!-- note --> <# x>\n", ""},
      {"BlocksRunAndExpressionsWrite", {{"t.htf", "<%@ LANGUAGE=JScript %>a<% var x = 2; %>b<%= x * 3 %>c"}}, "ab6c", ""},
      {"ALineCommentEndsWithItsBlock", {{"t.htf", "<% // note %>x<% var y = 1 %><%= y %>"}}, "x1", ""},
      {"ControlFlowSpansStaticText", {{"t.htf", "<% for (var i = 0; i < 3; i++) { %>[<%= i %>]<% } %>"}}, "[0][1][2]", ""},
      {"FieldTagsWriteEscapedDisplayTextOfTheCurrentRow",
       {{"t.htf", std::string(kLoop) + "<#player>|<#KILLS>|<#Ratio Format=x>|<#team>|<#won>;<% } %>"}},
       "Red &lt;Fox&gt; &amp; &quot;Co&quot;|7|2.333||True;Bl\xE9u|3|0.1|Blue|False;", ""},
      {"AdapterFieldsHaveValueAndDisplayTextInAnyCase",
       {{"t.htf", std::string(kLoop) +
                      "<%= dataSetAdapter.kills.Value + 1 %>,<%= dataSetAdapter.RATIO.DisplayText %>,"
                      "<%= dataSetAdapter.team.Value === null %>,<%= HTMLEncode(dataSetAdapter.Player.DisplayText) %>;<% } %>"}},
       "8,2.333,true,Red &lt;Fox&gt; &amp; &quot;Co&quot;;4,0.1,false,Bl\xE9u;", ""},
      {"EnumeratorMovesFirstAndGivesItems",
       {{"t.htf", "<% var e = new Enumerator(dataSetAdapter.Records); e.moveNext(); e.moveFirst(); %>"
                  "<%= e.item().kills.Value %><% var a = new Enumerator([5, 6]); a.moveNext(); %><%= a.item() %><%= a.atEnd() %>"}},
       "76false", ""},
      {"UnknownTagsWriteNothingWithoutASink", {{"t.htf", "a<#Banner size=2>b"}}, "ab", ""},
      {"ScriptOutputIsWindows1252WithOtherCharactersAsReferences",
       {{"t.htf", "<%= '\xE9\x80' + String.fromCharCode(0x101) + '\\uD83D\\uDE00' %>"}}, "\xE9\x80&#257;&#128512;", ""},
      {"JScriptDateText", {{"t.htf", "<%= /^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z]{2} \\d{1,2} \\d\\d:\\d\\d:\\d\\d UTC([+-]\\d{4})? \\d{4}$/.test((new Date()).toString()) %>"}},
       "true", ""},
      {"IncludesComeFromTheTemplateFolderByRelativeName",
       {{"t.htf", "a<!-- #include file=\"parts\\Head.INC\" -->b"}, {"parts/head.inc", "[<%= 1 + 1 %>]"}}, "a[2]b", ""},
      {"ErrorsNameTheTemplateLine", {{"t.htf", "a\r\nb\r\n<% foo(); %>"}}, "", "t.htf(3): ReferenceError: identifier 'foo' undefined"},
      {"ErrorsInAnIncludeNameTheInclude",
       {{"t.htf", "1\n<!-- #include file=\"inc.htf\" -->\n<% bar(); %>"}, {"inc.htf", "x\ny\n<% foo(); %>"}}, "",
       "inc.htf(3): ReferenceError: identifier 'foo' undefined"},
      {"ErrorsAfterAnIncludeNameTheTemplateLine",
       {{"t.htf", "1\n<!-- #include file=\"inc.htf\" -->\n\n<% bar(); %>"}, {"inc.htf", "x\ny\n"}}, "",
       "t.htf(4): ReferenceError: identifier 'bar' undefined"},
      {"SyntaxErrorsNameTheLine", {{"t.htf", "a\n<% if ( %>"}}, "", "t.htf(2): SyntaxError"},
      {"AnUnclosedBlockIsNamed", {{"t.htf", "a\n<% x"}}, "", "t.htf(2): a script block \"<%\" is not closed with \"%>\""},
      {"TheProducerIsNoContainer", {{"t.htf", "<% var r = dataSet.Records; %>"}}, "", "t.htf(1): Error: dataSet is not a container."},
      {"ActiveXObjectFails", {{"t.htf", "<% new ActiveXObject('Scripting.FileSystemObject'); %>"}}, "",
       "t.htf(1): Error: ActiveXObject is not available: templates have no access to files, programs or the network."},
      {"NoModuleLoaderNorEngineObject", {{"t.htf", "<%= typeof require %>,<%= typeof Duktape %>"}}, "undefined,undefined", ""},
      {"AMissingIncludeIsNamed", {{"t.htf", "a\n<!-- #include file=\"nope.inc\" -->"}}, "", "t.htf(2): include file \"nope.inc\" not found"},
      {"AnIncludeOutsideTheFolderIsRefused", {{"t.htf", "<!-- #include file=\"..\\secret.txt\" -->"}}, "",
       "t.htf(1): include file \"..\\secret.txt\" is refused: only files inside the template folder can be included"},
      {"AnAbsoluteIncludeIsRefused", {{"t.htf", "<!-- #include file=\"/etc/passwd\" -->"}}, "",
       "t.htf(1): include file \"/etc/passwd\" is refused: only files inside the template folder can be included"},
      {"AnIncludeLoopStopsAtTheDepthLimit", {{"t.htf", "<!-- #include file=\"a.inc\" -->"}, {"a.inc", "x\n<!-- #include file=\"a.inc\" -->"}},
       "", "a.inc(2): includes are nested deeper than 16 levels"},
  };
}

class TemplateCases : public ::testing::TestWithParam<Case> {};

// The files are written under a "templates" subfolder so that "..\secret.txt" points above it; the
// subfolders named in a file name are created first.
TEST_P(TemplateCases, Render) {
  const Case& c = GetParam();
  std::string dir = testing::ScratchDir(std::string("tpl_") + c.name) + "/templates";
  for (const auto& [name, text] : c.files) {
    fs::create_directories(fs::path(dir + "/" + name).parent_path());
    platform::WriteFileAtomic(dir + "/" + name, text);
  }
  MemoryRecordset data = Players();
  TRenderRequest request;
  request.TemplateFile = dir + "/t.htf";
  request.Data = &data;
  if (c.error.empty()) {
    EXPECT_EQ(RenderTemplate(request).Page, c.page);
  } else {
    std::string error = testing::ErrorText<ETemplateError>([&] { RenderTemplate(request); });
    // Only the start of the error is compared, because messages such as SyntaxError can go on with
    // details.
    EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
  }
}

// The case name is used as the test name, so each table entry reports on its own.
INSTANTIATE_TEST_SUITE_P(PageforgeTemplate, TemplateCases, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The text a render fails with.
std::string RenderError(const std::string& name, const std::string& text, TRenderLimits limits) {
  std::string dir = testing::ScratchDir(name);
  platform::WriteFileAtomic(dir + "/t.htf", text);
  MemoryRecordset data = Players();
  TRenderRequest request;
  request.TemplateFile = dir + "/t.htf";
  request.Data = &data;
  request.Limits = limits;
  return testing::ErrorText<ETemplateError>([&] { RenderTemplate(request); });
}

// Every hostile template must end with its own limit's text, and the loop goes on to the next case
// in the same process.
TEST(PageforgeLimits, HostileTemplatesEndWithTheirLimitAndTheProcessGoesOn) {
  // Each case meets one limit: half a second, or 8 MiB with time to spare.
  TRenderLimits time, memory;
  time.TimeLimitSeconds = 0.5;
  // 8ull << 20 is 8,388,608 bytes; the 120-second time limit keeps the time limit from firing
  // before the memory limit.
  memory.MemoryLimitBytes = 8ull << 20;
  memory.TimeLimitSeconds = 120;
  struct Hostile {
    const char* name;
    const char* text;
    std::string error;
    TRenderLimits limits;
  } cases[] = {
      {"endless_loop", "a\n<% var i = 0;\nwhile (true) { i++; } %>", TimeLimitText(0.5), time},
      {"regexp_retried", "<% while (true) { try { /(a+)+b/.test('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa'); } catch (e) {} } %>",
       TimeLimitText(0.5), time},
      {"caught_timeout", "<% for (;;) { try { while (true) {} } catch (e) {} } %>", TimeLimitText(0.5), time},
      {"allocation_loop", "<% var a = [];\nwhile (true) { a.push(new Array(1000).join('x') + a.length); } %>", MemoryLimitText(8ull << 20), memory},
      {"endless_page", "<% while (true) { Response.Write('xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx'); } %>", MemoryLimitText(8ull << 20), memory},
      {"endless_static", "<% while (true) { %>static text written again and again<% } %>", MemoryLimitText(8ull << 20), memory},
  };
  // The expected text is found anywhere in the error, since the message starts with the file and
  // line. The try/catch in two cases shows that script code cannot catch the time limit.
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.name);
    std::string error = RenderError(h.name, h.text, h.limits);
    EXPECT_NE(error.find(h.error), std::string::npos) << error;
  }
}

TEST(PageforgeTags, UnknownTagsAreListedWithFileAndLineAndGoToTheHandler) {
  std::string dir = testing::ScratchDir("tags");
  platform::WriteFileAtomic(dir + "/t.htf", "a\n<#Banner size=\"2 > 1\">\n<!-- #include file=\"i.inc\" --><#player>");
  platform::WriteFileAtomic(dir + "/i.inc", "\n\n<#Footer>");
  MemoryRecordset data = Players();
  TRenderRequest request;
  request.TemplateFile = dir + "/t.htf";
  request.Data = &data;
  std::vector<std::string> seen;
  request.OnHtmlTag = [&](const std::string& tag) {
    seen.push_back(tag);
    // substr(2, 6) gives the 6-letter name, "Banner" or "Footer", with the brackets added around
    // it.
    return "{" + tag.substr(2, 6) + "}";
  };
  TRenderResult r = RenderTemplate(request);
  // <#player> outside any loop writes the first record, escaped.
  EXPECT_EQ(r.Page, "a\n{Banner}\n\n\n{Footer}Red &lt;Fox&gt; &amp; &quot;Co&quot;");
  EXPECT_EQ(seen, (std::vector<std::string>{"<#Banner size=\"2 > 1\">", "<#Footer>"}));
  EXPECT_EQ(r.UnknownTags, (std::vector<TTemplateTag>{{"t.htf", 2, "<#Banner size=\"2 > 1\">"}, {"i.inc", 3, "<#Footer>"}}));
}

// "s.inc" passes the name checks because it lies in the folder, but its real path leads outside,
// so the link check must refuse it.
TEST(PageforgeIncludes, ASymbolicLinkOutOfTheFolderIsRefused) {
  std::string root = testing::ScratchDir("symlink");
  fs::create_directories(root + "/templates");
  platform::WriteFileAtomic(root + "/secret.txt", "secret");
  fs::create_symlink(root + "/secret.txt", root + "/templates/s.inc");
  platform::WriteFileAtomic(root + "/templates/t.htf", "<!-- #include file=\"s.inc\" -->");
  TRenderRequest request;
  request.TemplateFile = root + "/templates/t.htf";
  try {
    RenderTemplate(request);
    ADD_FAILURE() << "the link was followed";
  } catch (const ETemplateError& e) {
    EXPECT_EQ(std::string(e.what()), "t.htf(1): include file \"s.inc\" is refused: it leads outside the template folder");
  }
}

// With TemplateFolder set, includes are resolved in b, not next to the template file in a.
TEST(PageforgeIncludes, AnotherTemplateFolderServesTheIncludes) {
  std::string root = testing::ScratchDir("folder");
  fs::create_directories(root + "/a");
  fs::create_directories(root + "/b");
  platform::WriteFileAtomic(root + "/a/_temp.fil", "<!-- #include file=\"x.inc\" -->");
  platform::WriteFileAtomic(root + "/b/x.inc", "from b");
  TRenderRequest request;
  request.TemplateFile = root + "/a/_temp.fil";
  request.TemplateFolder = root + "/b";
  request.DisplayName = "stats.htf";
  EXPECT_EQ(RenderTemplate(request).Page, "from b");
}

// Four threads render the same file from one shared recordset; each page must come out the same.
TEST(PageforgeTemplate, RendersOnSeveralThreadsAtOnce) {
  std::string dir = testing::ScratchDir("threads");
  platform::WriteFileAtomic(dir + "/t.htf", std::string(kLoop) + "<#kills>,<% } %><% var s = 0; for (var i = 0; i < 20000; i++) s += i; %><%= s %>");
  MemoryRecordset data = Players();
  std::vector<std::string> pages(4);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < pages.size(); ++t) {
    threads.emplace_back([&, t] {
      TRenderRequest request;
      request.TemplateFile = dir + "/t.htf";
      request.Data = &data;
      pages[t] = RenderTemplate(request).Page;
    });
  }
  for (auto& th : threads) th.join();
  // The loop writes "7,3,", and the sum 0 + 1 + … + 19999 is 19999 * 20000 / 2 = 199990000.
  for (const auto& p : pages) EXPECT_EQ(p, "7,3,199990000");
}

// Doubles keep 15 significant digits, so 0.1 + 0.2 gives "0.3" and 1/3 gives fifteen 3s. Exponents
// use a capital E with no plus sign or padding. The Boolean type turns 0 into "False", and blobs
// show "(BLOB)".
TEST(PageforgeDisplayText, Values) {
  EXPECT_EQ(DisplayText(std::monostate{}), "");
  EXPECT_EQ(DisplayText(int64_t{-42}), "-42");
  EXPECT_EQ(DisplayText(2.333), "2.333");
  EXPECT_EQ(DisplayText(0.1 + 0.2), "0.3");
  EXPECT_EQ(DisplayText(1e20), "1E20");
  EXPECT_EQ(DisplayText(-5e-7), "-5E-7");
  EXPECT_EQ(DisplayText(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(DisplayText(true), "True");
  EXPECT_EQ(DisplayText(int64_t{0}, TFieldType::Boolean), "False");
  EXPECT_EQ(DisplayText(TBlob{"\x01"}), "(BLOB)");
}

}  // namespace
}  // namespace rp
