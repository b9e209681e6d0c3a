#pragma once
// Turns a template and its includes into one script plus the static segments it writes. Internal
// to the template engine; separate so the parser can be read on its own.
#include <string>
#include <vector>

#include "pageforge/unitLocalWebContext.h"
#include "pageforge/unitRecordset.h"
#include "pageforge/unitTemplateEngine.h"

namespace rp {

struct TTemplatePart {
  enum Kind { Static, Field, Tag } kind = Static;
  std::string text;  // static bytes, or the whole tag
  int field = -1;    // for Field
};

// One run of static text and tags: one native call in the script.
struct TTemplateSegment {
  std::vector<TTemplatePart> parts;
};

struct TScriptLine {
  int file = 0;
  int line = 1;
};

struct TCompiledTemplate {
  std::string script;                     // UTF-8
  std::vector<TTemplateSegment> segments;
  std::vector<std::string> files;         // names for messages; [0] is the template
  std::vector<TScriptLine> lines;         // script line - 1 -> where it came from
  std::vector<TTemplateTag> unknownTags;
};

// The names of the script's native writers.
inline constexpr const char* kWriteSegmentFn = "__pfw";
inline constexpr const char* kWriteValueFn = "__pfo";

// Throws ETemplateError "file(line): ..." for an unreadable template, an unclosed block, a refused or
// missing include and includes nested deeper than the limit.
TCompiledTemplate CompileTemplate(const TLocalWebModuleContext& context, const std::string& templatePath,
                                  const std::string& displayName, const TRecordTable* fields, int includeDepth);

}  // namespace rp
