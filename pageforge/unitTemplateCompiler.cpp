/*
 * Turns a template into a script plus a table of segments. Literal text and <#name> tags gather in
 * a pending segment, which Flush writes as one kWriteSegmentFn(index) call. <%= expr %> becomes a
 * kWriteValueFn call, other <% %> blocks are copied as script, and includes are compiled in place
 * by recursive Source calls. lines records, for each script line, the file index and template line
 * it came from; every break goes through Newline so the two stay in step. Run moves the result
 * out, so a Compiler is used once.
 */
#include "pageforge/unitTemplateCompiler.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/file_io.h"
#include "platform/text.h"

namespace rp {
namespace {

class Compiler {
 public:
  Compiler(const TLocalWebModuleContext& context, const TRecordTable* fields, int maxDepth)
      : context_(context), fields_(fields), maxDepth_(maxDepth) {
    out_.lines.push_back({0, 1});
  }

  TCompiledTemplate Run(const std::string& path, const std::string& name) {
    std::string bytes;
    try {
      bytes = platform::ReadFileBytes(path);
    } catch (const std::exception&) {
      // Any read failure becomes an error naming only the template. files[0] is pushed next so
      // that Fail can name file 0.
      throw ETemplateError(name + ": the template cannot be read");
    }
    out_.files.push_back(name);
    Source(bytes, 0, 0);
    Flush();
    return std::move(out_);
  }

 private:
  [[noreturn]] void Fail(int file, int line, const std::string& what) {
    throw ETemplateError(out_.files[file] + "(" + std::to_string(line) + "): " + what);
  }

  void Newline(bool fromTemplate) {
    out_.script += '\n';
    if (fromTemplate) ++line_;
    out_.lines.push_back({file_, line_});
  }

  // Script text taken from the template: its line breaks are the template's.
  void EmitTemplateText(std::string_view cp1252) {
    std::string utf8 = platform::Cp1252ToUtf8(cp1252);
    size_t b = 0;
    for (size_t i = 0; i < utf8.size(); ++i) {
      if (utf8[i] == '\n') {
        // Each break goes through Newline, so every script line gets its entry in lines.
        out_.script.append(utf8, b, i - b);
        Newline(true);
        b = i + 1;
      }
    }
    out_.script.append(utf8, b, std::string::npos);
  }

  void AddStatic(std::string_view text) {
    if (text.empty()) return;
    // Adjacent static runs merge, so "a", "<" and "b" from "a<b" become one part.
    if (!segment_.parts.empty() && segment_.parts.back().kind == TTemplatePart::Static) {
      segment_.parts.back().text.append(text);
    } else {
      segment_.parts.push_back({TTemplatePart::Static, std::string(text), -1});
    }
  }

  // Writes the pending segment as one call, then the line breaks it spans.
  void Flush() {
    if (segment_.parts.empty()) return;
    size_t breaks = 0;
    // The call takes one script line, and the segment's breaks follow as empty script lines so
    // later code keeps its template line numbers. A segment holding "x\ny\n" adds two.
    for (const auto& p : segment_.parts) breaks += static_cast<size_t>(std::count(p.text.begin(), p.text.end(), '\n'));
    out_.script += kWriteSegmentFn;
    out_.script += "(" + std::to_string(out_.segments.size()) + ");";
    out_.segments.push_back(std::move(segment_));
    // The segment is reset after the move so the next one starts empty.
    segment_ = {};
    for (size_t i = 0; i < breaks; ++i) Newline(true);
  }

  static size_t CountBreaks(std::string_view s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

  // An include directive at text[pos] ("<!--"): its file name, and where it ends; false when the
  // comment is no include.
  static bool ParseInclude(std::string_view text, size_t pos, std::string& name, size_t& end) {
    // Scanning starts past "<!--". Keywords match without case and whitespace may separate every
    // element, so <!-- #INCLUDE File = "a.htf" --> is accepted. The name ends at the next quote,
    // and end is the offset just past "-->".
    size_t i = pos + 4;
    auto ws = [&] { while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i; };
    auto word = [&](const char* w) {
      size_t n = std::strlen(w);
      if (i + n > text.size() || !platform::SameText(text.substr(i, n), w)) return false;
      i += n;
      return true;
    };
    ws();
    if (!word("#include")) return false;
    ws();
    if (!word("file")) return false;
    ws();
    if (i >= text.size() || text[i] != '=') return false;
    ++i;
    ws();
    if (i >= text.size() || text[i] != '"') return false;
    size_t close = text.find('"', i + 1);
    if (close == std::string_view::npos) return false;
    name = std::string(text.substr(i + 1, close - i - 1));
    i = close + 1;
    ws();
    if (!word("-->")) return false;
    end = i;
    return true;
  }

  void Tag(std::string_view tag, int tagLine) {
    size_t b = 2, e = 2;
    while (e < tag.size() && !std::isspace(static_cast<unsigned char>(tag[e])) && tag[e] != '>') ++e;
    std::string name(tag.substr(b, e - b));
    // The name is looked up as UTF-8 without case. Without a field table, every tag is unknown.
    int field = fields_ ? fields_->FindField(platform::Cp1252ToUtf8(name)) : -1;
    if (field >= 0) {
      segment_.parts.push_back({TTemplatePart::Field, std::string(tag), field});
    } else {
      segment_.parts.push_back({TTemplatePart::Tag, std::string(tag), -1});
      // An unknown tag keeps its full text in the segment and is also listed with its file and
      // line.
      out_.unknownTags.push_back({out_.files[file_], tagLine, std::string(tag)});
    }
  }

  void Source(const std::string& text, int file, int depth) {
    // These are saved so the includer's origin returns when the included file ends.
    int savedFile = file_, savedLine = line_;
    if (file != 0) {
      // The include's text starts on a script line of its own so the line table can name it.
      Flush();
      file_ = file, line_ = 1;
      out_.script += '\n';
      out_.lines.push_back({file_, line_});
    }
    int line = 1;  // the parser's line in this file
    size_t pos = 0, n = text.size();
    while (pos < n) {
      size_t next = text.find('<', pos);
      if (next == std::string::npos) next = n;
      std::string_view run(text.data() + pos, next - pos);
      AddStatic(run);
      line += static_cast<int>(CountBreaks(run));
      pos = next;
      if (pos >= n) break;
      std::string_view rest(text.data() + pos, n - pos);
      if (rest.starts_with("<%")) {
        size_t close = text.find("%>", pos + 2);
        // The error is reported at the line where the block opens.
        if (close == std::string::npos) Fail(file, line, "a script block \"<%\" is not closed with \"%>\"");
        std::string_view body(text.data() + pos + 2, close - pos - 2);
        Flush();
        // A directive emits no script, only its line breaks, to keep the numbering.
        if (body.starts_with("@")) {
          for (size_t k = 0; k < CountBreaks(body); ++k) Newline(true);
        } else if (body.starts_with("=")) {
          out_.script += kWriteValueFn;
          // The inner parentheses wrap the expression so it is passed as one argument.
          out_.script += "((";
          EmitTemplateText(body.substr(1));
          out_.script += "));";
        } else {
          EmitTemplateText(body);
          // A block may end in a // comment or an open statement: the next call goes on a line of its own.
          Newline(false);
        }
        line += static_cast<int>(CountBreaks(body));
        pos = close + 2;
      } else if (rest.starts_with("<#") && rest.size() > 2 && (std::isalpha(static_cast<unsigned char>(rest[2])) || rest[2] == '_')) {
        // The tag ends at the first ">" outside quotes.
        size_t i = 2;
        char quote = 0;
        // A quote stays open until the same character closes it, so in <#Link href="a>b"> the
        // first ">" does not end the tag.
        while (i < rest.size() && (quote || rest[i] != '>')) {
          if (quote && rest[i] == quote) quote = 0;
          else if (!quote && (rest[i] == '"' || rest[i] == '\'')) quote = rest[i];
          ++i;
        }
        if (i >= rest.size()) {
          // With no closing ">", only "<" becomes text, and scanning resumes at the next
          // character.
          AddStatic("<");
          ++pos;
          continue;
        }
        std::string_view tag = rest.substr(0, i + 1);
        Tag(tag, line);
        line += static_cast<int>(CountBreaks(tag));
        pos += tag.size();
      } else if (rest.starts_with("<!--")) {
        std::string name;
        size_t end = 0;
        if (!ParseInclude(rest, 0, name, end)) {
          AddStatic("<!--");
          pos += 4;
          continue;
        }
        // The main template is depth 0. With a limit of 2, main includes a (1), a includes b (2),
        // and an include inside b fails.
        if (depth + 1 > maxDepth_) Fail(file, line, IncludeDepthText(maxDepth_));
        std::string path;
        std::string bytes;
        try {
          path = context_.ResolveInclude(name);
          bytes = platform::ReadFileBytes(path);
        } catch (const ETemplateError& e) {
          // A resolver refusal keeps its message, prefixed with this file and line.
          Fail(file, line, e.what());
        } catch (const std::exception&) {
          Fail(file, line, "include file \"" + name + "\" cannot be read");
        }
        std::string display = name;
        for (char& c : display) {
          // The name is shown with "/" in messages and in the file list, whatever separator the
          // template used.
          if (c == '\\') c = '/';
        }
        out_.files.push_back(display);
        // The break count is taken before recursing and added after; line is local, so the include
        // cannot move it.
        int directiveBreaks = static_cast<int>(CountBreaks(rest.substr(0, end)));
        Source(bytes, static_cast<int>(out_.files.size()) - 1, depth + 1);
        line += directiveBreaks;
        // Back in this file, after the directive.
        Flush();
        // The next script line maps back to this file, at the line where the directive ends.
        file_ = file, line_ = line;
        out_.script += '\n';
        out_.lines.push_back({file_, line_});
        pos += end;
      } else {
        AddStatic("<");
        ++pos;
      }
    }
    if (file != 0) {
      // The include's last segment is flushed under its own file before the includer's origin
      // returns.
      Flush();
      file_ = savedFile, line_ = savedLine;
    }
  }

  // context_ must outlive the compiler, and fields_ may be null.
  const TLocalWebModuleContext& context_;
  const TRecordTable* fields_;
  int maxDepth_;
  TCompiledTemplate out_;
  TTemplateSegment segment_;
  // file_ and line_ give the origin of the script line being written; file_ indexes files.
  int file_ = 0, line_ = 1;  // where the script's current line came from
};

}  // namespace

TCompiledTemplate CompileTemplate(const TLocalWebModuleContext& context, const std::string& templatePath,
                                  const std::string& displayName, const TRecordTable* fields, int includeDepth) {
  // includeDepth is the deepest include level allowed.
  return Compiler(context, fields, includeDepth).Run(templatePath, displayName);
}

}  // namespace rp
