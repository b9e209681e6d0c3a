#pragma once
// The template language of the stats pages, run in a confined Duktape heap:
//  - static text is copied byte for byte (templates and pages are Windows-1252);
//  - <% code %> runs, <%= expr %> writes its value, <%@ ... %> is ignored; the first "%>" ends a block;
//  - <!-- #include file="name" --> inserts a file from the template folder;
//  - <#Name Param=Value> writes the field Name of the current row (case ignored) as escaped HTML;
//    other tags go to the tag handler, else write nothing, and are listed with file and line.
// The template becomes one script in which every run of static text and tags is one native call
// and every script line is the template line it came from. Objects: dataSetAdapter (Records, one
// object per field with Value and DisplayText), dataSet, Response.Write, HTMLEncode, Enumerator and
// JScript's Date.toString; nothing reaches files, programs or the network.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "pageforge/unitLocalWebContext.h"
#include "pageforge/unitRecordset.h"

namespace rp {

struct TRenderLimits {
  double TimeLimitSeconds = 10;
  uint64_t MemoryLimitBytes = 256ull << 20;  // the script heap and the page together
  int IncludeDepth = 16;
};

// The texts of the limits (after "file(line): ").
std::string TimeLimitText(double seconds);       // "the render took longer than its time limit of 10 s"
std::string MemoryLimitText(uint64_t bytes);     // "the render needs more memory than its limit of 256 MiB"
std::string IncludeDepthText(int depth);         // "includes are nested deeper than 16 levels"

struct TTemplateTag {
  std::string File;  // as the template names it
  int Line = 0;
  std::string Text;  // the whole tag, "<#Name ...>"
  bool operator==(const TTemplateTag&) const = default;
};

// Gets a tag's text and returns its replacement (both Windows-1252).
using THtmlTagHandler = std::function<std::string(const std::string& tag)>;

struct TRenderRequest {
  std::string TemplateFile;
  std::string TemplateFolder;  // includes are found here; empty: the template file's own folder
  std::string DisplayName;     // the name errors give the template; empty: its file name
  const IRecordset* Data = nullptr;  // may be null: no rows, no fields
  TRenderLimits Limits;
  THtmlTagHandler OnHtmlTag;   // may be empty
};

struct TRenderResult {
  std::string Page;                      // Windows-1252
  std::vector<TTemplateTag> UnknownTags;  // tags that are no field, in template order
};

// Renders the page. Throws ETemplateError "name(line): message" for a missing or bad template,
// a script error, a refused include or an exceeded limit; the engine's own fatal errors end the
// render the same way, never the process. Renders on different threads share nothing.
TRenderResult RenderTemplate(const TRenderRequest& request);

// Windows-1252 text for UTF-8 (or the engine's CESU-8) text; characters it cannot hold as "&#N;".
void AppendCp1252(std::string& out, const char* text, size_t len);
// HTML escaping of & < > " (UTF-8 in, UTF-8 out).
std::string HtmlEncode(const std::string& text);

}  // namespace rp
