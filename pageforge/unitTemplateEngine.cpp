/*
 * Renders a template by running its compiled script in a Duktape heap whose allocations all pass
 * through RenderState, which counts them against the memory limit and keeps every block in one
 * list so it can be freed without the engine. RenderTemplate compiles the template, builds that
 * state, creates the heap, installs the globals (the native writers, Response, HTMLEncode, the
 * field objects, the dataSetAdapter proxy and dataSet) and then the JScript prelude, and runs the
 * script in protected calls. The script's native calls append Windows-1252 text to state.page and
 * check time and memory as they go. The engine's timeout hook checks the same deadline. A failure
 * becomes an ETemplateError naming the template file and the line its script line came from.
 */
#include "pageforge/unitTemplateEngine.h"

#include <duktape.h>
#include <time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "pageforge/unitTemplateCompiler.h"
#include "platform/text.h"

namespace rp {
namespace {

// JScript's objects the engine lacks, and the adapter's record enumeration.
const char* const kPrelude = R"JS(
(function (g) {
  function Enumerator(c) {
    if (!(this instanceof Enumerator)) return new Enumerator(c);
    this._c = c;
    this._i = 0;
    if (c && c.__pfRecords) c.__pfFirst();
  }
  Enumerator.prototype.atEnd = function () {
    var c = this._c;
    if (c && c.__pfRecords) return c.__pfEof();
    return c == null || this._i >= c.length;
  };
  Enumerator.prototype.moveNext = function () {
    var c = this._c;
    if (c && c.__pfRecords) c.__pfNext(); else this._i++;
  };
  Enumerator.prototype.moveFirst = function () {
    var c = this._c;
    if (c && c.__pfRecords) c.__pfFirst(); else this._i = 0;
  };
  Enumerator.prototype.item = function () {
    var c = this._c;
    if (c && c.__pfRecords) return c.__pfEof() ? undefined : g.dataSetAdapter;
    return c == null ? undefined : c[this._i];
  };
  Object.defineProperty(g, 'Enumerator', { value: Enumerator, writable: true, configurable: true });

  var days = ['Sun', 'Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat'];
  var months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
  function two(n) { return (n < 10 ? '0' : '') + n; }
  Date.prototype.toString = function () {
    if (isNaN(this.getTime())) return 'NaN';
    var off = -this.getTimezoneOffset(), zone = 'UTC';
    if (off) { var a = Math.abs(off); zone += (off < 0 ? '-' : '+') + two(Math.floor(a / 60)) + two(a % 60); }
    return days[this.getDay()] + ' ' + months[this.getMonth()] + ' ' + this.getDate() + ' ' +
      two(this.getHours()) + ':' + two(this.getMinutes()) + ':' + two(this.getSeconds()) + ' ' + zone + ' ' +
      this.getFullYear();
  };
  Object.defineProperty(g, 'ActiveXObject', { value: function ActiveXObject(name) {
    throw new Error('ActiveXObject is not available: templates have no access to files, programs or the network.');
  }, writable: true, configurable: true });
  delete g.Duktape;
})(this);
)JS";

// A monotonic clock, so changing the wall clock can neither shorten nor stretch a deadline.
// Example: 5 s plus 250000000 ns gives 5.25.
double MonotonicSeconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The per-render state the heap's user data points at: the allocator's books, the limits, the
// page, the row cursor.
struct RenderState {
  // Allocations carry a header and sit in one list, so a heap abandoned after a fatal error can
  // still be freed block by block.
  struct Block {
    Block* prev;
    Block* next;
    size_t size;
    // With pad the header is four words, 32 bytes on a 64-bit target, so the payload after it
    // keeps the alignment malloc gave the block.
    size_t pad;
  };
  // Sentinel of a circular doubly linked list. It is empty when it points at itself, so linking
  // and unlinking a block never meet a null.
  Block head{&head, &head, 0, 0};
  // Payload bytes the heap holds now, headers not counted.
  uint64_t heapBytes = 0;
  uint64_t memoryLimit = 0;
  // An absolute monotonic time. timeLimit is kept only for the message.
  double deadline = 0;
  double timeLimit = 0;
  // Sticky once set. CheckLimits also sets it on a memory overrun, so the engine's own timeout
  // check stops a script that catches the error.
  bool timedOut = false;
  bool memoryExceeded = false;
  bool enforceMemory = true;  // off while a failed render's error is read
  // Counts limit checks, so the clock is read on only one call in 64.
  unsigned checkCounter = 0;

  // The page in Windows-1252. It counts against the memory limit together with heapBytes.
  std::string page;
  const TCompiledTemplate* compiled = nullptr;
  std::unique_ptr<TRecordCursor> cursor;
  const THtmlTagHandler* onTag = nullptr;
  const TLocalWebModuleContext* context = nullptr;

  // Frees any blocks still listed. After duk_destroy_heap has released its own through HeapFree,
  // nothing is left.
  ~RenderState() { FreeAll(); }

  // Reads each block's next before freeing it, then resets the list and the count, so a second
  // call does nothing.
  void FreeAll() {
    Block* b = head.next;
    while (b != &head) {
      Block* n = b->next;
      std::free(b);
      b = n;
    }
    head.next = head.prev = &head;
    heapBytes = 0;
  }

  // Once past the deadline it stays true without reading the clock again.
  bool OverTime() {
    if (!timedOut && MonotonicSeconds() > deadline) timedOut = true;
    return timedOut;
  }
  // Heap and page are counted together. Example: with a 256 MiB limit, a 200 MiB heap, a 50 MiB
  // page and 10 MiB more, 260 > 256 makes it true, and it stays true.
  bool OverMemory(uint64_t more) {
    if (heapBytes + page.size() + more > memoryLimit) memoryExceeded = true;
    return memoryExceeded;
  }
};

// A null return is out of memory for the engine. The header goes in front of the payload, the
// caller gets b + 1, and the block is linked in at the front.
void* HeapAlloc(void* udata, duk_size_t size) {
  auto* s = static_cast<RenderState*>(udata);
  if (s->enforceMemory && (s->memoryExceeded || s->OverMemory(size))) return nullptr;
  auto* b = static_cast<RenderState::Block*>(std::malloc(sizeof(RenderState::Block) + size));
  if (!b) return nullptr;
  b->size = size;
  // The new block goes between the sentinel and the old first block.
  b->next = s->head.next, b->prev = &s->head;
  s->head.next->prev = b, s->head.next = b;
  s->heapBytes += size;
  return b + 1;
}

// Null is ignored. Otherwise it steps back over the header, unlinks the block and takes its size
// off the count.
void HeapFree(void* udata, void* ptr) {
  if (!ptr) return;
  auto* s = static_cast<RenderState*>(udata);
  auto* b = static_cast<RenderState::Block*>(ptr) - 1;
  b->prev->next = b->next, b->next->prev = b->prev;
  s->heapBytes -= b->size;
  std::free(b);
}

// Null ptr means allocate and size 0 means free. Only growth is checked against the limit, and
// only for the extra bytes: 100 to 150 checks 50. Shrinking is never refused.
void* HeapRealloc(void* udata, void* ptr, duk_size_t size) {
  if (!ptr) return HeapAlloc(udata, size);
  if (size == 0) {
    HeapFree(udata, ptr);
    return nullptr;
  }
  auto* s = static_cast<RenderState*>(udata);
  auto* b = static_cast<RenderState::Block*>(ptr) - 1;
  if (size > b->size && s->enforceMemory && (s->memoryExceeded || s->OverMemory(size - b->size))) return nullptr;
  // Unlinked first, because realloc may move the block and leave its neighbours pointing at freed
  // memory.
  b->prev->next = b->next, b->next->prev = b->prev;
  size_t old = b->size;
  auto* nb = static_cast<RenderState::Block*>(std::realloc(b, sizeof(RenderState::Block) + size));
  // When realloc fails the old block is still valid, so it is linked back in at the front and the
  // count stays as it was.
  if (!nb) {
    b->next = s->head.next, b->prev = &s->head;
    s->head.next->prev = b, s->head.next = b;
    return nullptr;
  }
  nb->size = size;
  nb->next = s->head.next, nb->prev = &s->head;
  s->head.next->prev = nb, s->head.next = nb;
  // Only the difference is counted.
  s->heapBytes = s->heapBytes - old + size;
  return nb + 1;
}

// Gets back the RenderState that RenderTemplate passed to duk_create_heap as the allocator's
// udata.
RenderState& StateOf(duk_context* ctx) {
  duk_memory_functions funcs;
  duk_get_memory_functions(ctx, &funcs);
  return *static_cast<RenderState*>(funcs.udata);
}

// Native calls check the deadline too, so a loop that spends its time inside them still ends.
void CheckLimits(duk_context* ctx, RenderState& s) {
  // The clock is read when the counter reaches a multiple of 64. duk_range_error throws into the
  // script, so it never returns here. Memory is checked on every call with more set to 0, which
  // catches page growth that no allocation reported.
  if ((++s.checkCounter & 63) == 0 && s.OverTime()) (void)duk_range_error(ctx, "execution timeout");
  if (s.memoryExceeded || s.OverMemory(0)) {
    s.timedOut = true;  // ends the render at the engine's next check even if the script catches this
    (void)duk_range_error(ctx, "memory limit");
  }
}

// Escapes while the text is still UTF-8, then converts, so the entities it adds stay ASCII.
void AppendEscaped(std::string& page, const std::string& utf8) {
  std::string escaped = HtmlEncode(utf8);
  AppendCp1252(page, escaped.data(), escaped.size());
}

// The script's call for one static run. k is the segment index the compiler wrote into the script.
// Static text is appended as it is. A field's display text from the current row is escaped and
// converted. A tag gets the handler's result unchanged, and with no handler nothing is written.
// Limits are checked once, after the whole segment.
duk_ret_t WriteSegment(duk_context* ctx) {
  RenderState& s = StateOf(ctx);
  duk_uint_t k = duk_require_uint(ctx, 0);
  if (k >= s.compiled->segments.size()) return duk_range_error(ctx, "no such segment");
  for (const TTemplatePart& p : s.compiled->segments[k].parts) {
    switch (p.kind) {
      case TTemplatePart::Static: s.page += p.text; break;
      case TTemplatePart::Field: {
        // p.field indexes the table the template was compiled against, which is also the cursor's
        // table.
        const TFieldDef& def = s.cursor->Table().Fields()[static_cast<size_t>(p.field)];
        AppendEscaped(s.page, DisplayText(s.cursor->Value(static_cast<size_t>(p.field)), def.Type));
        break;
      }
      case TTemplatePart::Tag:
        if (s.onTag && *s.onTag) s.page += (*s.onTag)(p.text);
        break;
    }
  }
  CheckLimits(ctx, s);
  return 0;
}

// Serves <%= %> and Response.Write. duk_to_lstring coerces any value in place, for example the
// number 2.5 to "2.5". The text is written unescaped, converted from the engine's encoding.
duk_ret_t WriteValue(duk_context* ctx) {
  RenderState& s = StateOf(ctx);
  duk_size_t len = 0;
  const char* text = duk_to_lstring(ctx, 0, &len);
  AppendCp1252(s.page, text, len);
  CheckLimits(ctx, s);
  return 0;
}

// Scans for the four characters HtmlEncode changes. When none occurs, returning 1 hands back the
// top of the stack, the argument already coerced to a string. Example: "a<b" becomes "a&lt;b".
duk_ret_t HtmlEncodeFn(duk_context* ctx) {
  duk_size_t len = 0;
  const char* text = duk_to_lstring(ctx, 0, &len);
  bool plain = true;
  for (size_t i = 0; i < len && plain; ++i) {
    char c = text[i];
    plain = c != '&' && c != '<' && c != '>' && c != '"';
  }
  if (plain) return 1;  // the argument, already a string
  std::string out = HtmlEncode(std::string(text, len));
  duk_push_lstring(ctx, out.data(), out.size());
  return 1;
}

// First and Eof do no limit check. Next does, because a loop over records spends most of its time
// in it.
duk_ret_t RecordsFirst(duk_context* ctx) { StateOf(ctx).cursor->First(); return 0; }
duk_ret_t RecordsNext(duk_context* ctx) {
  RenderState& s = StateOf(ctx);
  s.cursor->Next();
  CheckLimits(ctx, s);
  return 0;
}
duk_ret_t RecordsEof(duk_context* ctx) { duk_push_boolean(ctx, StateOf(ctx).cursor->Eof()); return 1; }

// Goes by the variant's index. Any index not listed, including 0, pushes null. An integer is a
// boolean when the field type is Boolean, otherwise a number. A blob's bytes become a string.
void PushValue(duk_context* ctx, const TFieldValue& v, TFieldType type) {
  switch (v.index()) {
    case 1:
      if (type == TFieldType::Boolean) duk_push_boolean(ctx, std::get<int64_t>(v) != 0);
      else duk_push_number(ctx, static_cast<double>(std::get<int64_t>(v)));
      break;
    case 2: duk_push_number(ctx, std::get<double>(v)); break;
    case 3: { const auto& t = std::get<std::string>(v); duk_push_lstring(ctx, t.data(), t.size()); break; }
    case 4: duk_push_boolean(ctx, std::get<bool>(v)); break;
    case 5: { const auto& b = std::get<TBlob>(v).Bytes; duk_push_lstring(ctx, b.data(), b.size()); break; }
    default: duk_push_null(ctx); break;
  }
}

// The field index is the function's magic, set by DefineGetter. The current function must be
// pushed to read it.
duk_ret_t FieldValue(duk_context* ctx) {
  RenderState& s = StateOf(ctx);
  duk_push_current_function(ctx);
  auto f = static_cast<size_t>(duk_get_magic(ctx, -1));
  PushValue(ctx, s.cursor->Value(f), s.cursor->Table().Fields()[f].Type);
  return 1;
}

duk_ret_t FieldDisplayText(duk_context* ctx) {
  RenderState& s = StateOf(ctx);
  duk_push_current_function(ctx);
  auto f = static_cast<size_t>(duk_get_magic(ctx, -1));
  std::string text = DisplayText(s.cursor->Value(f), s.cursor->Table().Fields()[f].Type);
  duk_push_lstring(ctx, text.data(), text.size());
  return 1;
}

// The producer is no container: asking it for records fails as it does in a web module.
duk_ret_t ProducerRecords(duk_context* ctx) {
  RenderState& s = StateOf(ctx);
  try {
    s.context->FindContainer("dataSet");
  } catch (const ETemplateError& e) {
    return duk_error(ctx, DUK_ERR_ERROR, "%s", e.what());
  }
  return 0;
}

// The adapter's properties: its own first (the fields under their own names, Records, Name), then
// the fields under any other spelling, as names reach a dispatch interface without case.
duk_ret_t AdapterGet(duk_context* ctx) {
  // (target, key, receiver)
  duk_dup(ctx, 1);
  duk_get_prop(ctx, 0);
  if (!duk_is_undefined(ctx, -1) || !duk_is_string(ctx, 1)) return 1;
  RenderState& s = StateOf(ctx);
  int f = s.cursor->Table().FindField(duk_get_string(ctx, 1));
  if (f < 0) return 1;
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "pfFields");
  duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(f));
  return 1;
}

// A zero-argument getter carrying the field index as its magic. It is enumerable but not
// configurable, so the script cannot redefine it.
void DefineGetter(duk_context* ctx, duk_idx_t obj, const char* name, duk_c_function fn, int magic) {
  obj = duk_normalize_index(ctx, obj);
  duk_push_string(ctx, name);
  duk_push_c_function(ctx, fn, 0);
  duk_set_magic(ctx, -1, magic);
  duk_def_prop(ctx, obj, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_ENUMERABLE | DUK_DEFPROP_CLEAR_CONFIGURABLE);
}

// A plain property set by put, so the script can overwrite it.
void DefineFunction(duk_context* ctx, duk_idx_t obj, const char* name, duk_c_function fn, duk_idx_t nargs) {
  obj = duk_normalize_index(ctx, obj);
  duk_push_c_function(ctx, fn, nargs);
  duk_put_prop_string(ctx, obj, name);
}

void SetupGlobals(duk_context* ctx, RenderState& s) {
  duk_push_global_object(ctx);
  DefineFunction(ctx, -1, kWriteSegmentFn, WriteSegment, 1);
  DefineFunction(ctx, -1, kWriteValueFn, WriteValue, 1);
  DefineFunction(ctx, -1, "HTMLEncode", HtmlEncodeFn, 1);

  duk_push_object(ctx);  // Response
  DefineFunction(ctx, -1, "Write", WriteValue, 1);
  duk_put_prop_string(ctx, -2, "Response");

  // One object per field, with Value and DisplayText of the current row.
  const TRecordTable& table = s.cursor->Table();
  // The field objects go into the stash, out of the script's reach, because both the proxy's
  // target and AdapterGet read them from there.
  duk_push_global_stash(ctx);
  duk_push_array(ctx);
  for (size_t f = 0; f < table.FieldCount(); ++f) {
    duk_push_object(ctx);
    duk_push_string(ctx, table.Fields()[f].Name.c_str());
    duk_put_prop_string(ctx, -2, "FieldName");
    DefineGetter(ctx, -1, "Value", FieldValue, static_cast<int>(f));
    DefineGetter(ctx, -1, "DisplayText", FieldDisplayText, static_cast<int>(f));
    duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(f));
  }
  // Stack: global, stash, array. This stores the array in the stash and then pops the stash.
  duk_put_prop_string(ctx, -2, "pfFields");
  duk_pop(ctx);

  // dataSetAdapter: a proxy over an object with the fields under their own names.
  duk_push_object(ctx);  // the target
  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, "pfFields");
  for (size_t f = 0; f < table.FieldCount(); ++f) {
    duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(f));
    // Stack: global, target, stash, pfFields, field, so -4 is the target.
    duk_put_prop_string(ctx, -4, table.Fields()[f].Name.c_str());
  }
  // Pops pfFields and the stash, leaving the target on top.
  duk_pop_2(ctx);
  duk_push_object(ctx);  // Records
  duk_push_true(ctx);
  duk_put_prop_string(ctx, -2, "__pfRecords");
  DefineFunction(ctx, -1, "__pfFirst", RecordsFirst, 0);
  DefineFunction(ctx, -1, "__pfNext", RecordsNext, 0);
  DefineFunction(ctx, -1, "__pfEof", RecordsEof, 0);
  duk_put_prop_string(ctx, -2, "Records");
  duk_push_string(ctx, "dataSetAdapter");
  duk_put_prop_string(ctx, -2, "Name");
  duk_push_object(ctx);  // handler
  DefineFunction(ctx, -1, "get", AdapterGet, 3);
  // Takes the target and the handler off the stack and pushes the proxy in their place, so -2 is
  // the global object again.
  duk_push_proxy(ctx, 0);
  duk_put_prop_string(ctx, -2, "dataSetAdapter");

  duk_push_object(ctx);  // dataSet, the producer
  duk_push_string(ctx, "dataSet");
  duk_put_prop_string(ctx, -2, "Name");
  // Reading dataSet.Records calls ProducerRecords.
  DefineGetter(ctx, -1, "Records", ProducerRecords, 0);
  duk_put_prop_string(ctx, -2, "dataSet");
  duk_pop(ctx);  // global
}

// "a/b/t.htm" gives "t.htm". A path without a slash comes back whole.
std::string BaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "name(line)" for a script line.
std::string Where(const TCompiledTemplate& c, int scriptLine) {
  if (scriptLine < 1 || static_cast<size_t>(scriptLine) > c.lines.size()) return c.files[0];
  const TScriptLine& l = c.lines[static_cast<size_t>(scriptLine) - 1];
  return c.files[static_cast<size_t>(l.file)] + "(" + std::to_string(l.line) + ")";
}

// The script line an error was raised on: its own line when the script raised it, else the
// innermost script frame of its stack ("(template:12)").
int ErrorLine(duk_context* ctx, duk_idx_t err) {
  if (!duk_is_object(ctx, err)) return 0;
  int line = 0;
  duk_get_prop_string(ctx, err, "fileName");
  bool ours = duk_is_string(ctx, -1) && std::strcmp(duk_get_string(ctx, -1), "template") == 0;
  duk_pop(ctx);
  if (ours) {
    duk_get_prop_string(ctx, err, "lineNumber");
    line = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
    duk_pop(ctx);
    if (line > 0) return line;
  }
  duk_get_prop_string(ctx, err, "stack");
  if (duk_is_string(ctx, -1)) {
    const char* stack = duk_get_string(ctx, -1);
    if (const char* at = std::strstr(stack, "(template:")) line = std::atoi(at + 10);
  }
  duk_pop(ctx);
  return line;
}

struct ErrorInfo {
  int line = 0;
  std::string text = "unknown error";
};

// Reads the thrown value; run protected, as its properties may be getters of the script's own.
duk_ret_t ReadError(duk_context* ctx, void* udata) {
  auto* info = static_cast<ErrorInfo*>(udata);
  info->line = ErrorLine(ctx, -1);
  info->text = platform::Utf8ToCp1252(duk_safe_to_string(ctx, -1));
  return 0;
}

// Runs a protected step; on failure the message with the place it came from.
struct Outcome {
  bool ok = true;
  std::string message;
};

// Compiles under the name "template", which ErrorLine looks for, then runs the program.
duk_ret_t CompileAndRun(duk_context* ctx, void* udata) {
  auto* c = static_cast<const TCompiledTemplate*>(udata);
  duk_push_lstring(ctx, c->script.data(), c->script.size());
  duk_push_string(ctx, "template");
  duk_compile(ctx, 0);
  duk_call(ctx, 0);
  return 0;
}

}  // namespace

// %g drops trailing zeros: 10 gives "10" and 0.5 gives "0.5".
std::string TimeLimitText(double seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", seconds);
  return std::string("the render took longer than its time limit of ") + buf + " s";
}

// Whole MiB are shown as MiB: 256 << 20 gives "256 MiB". 1000000 gives 0 MiB, which does not shift
// back to 1000000, so it is shown as "1000000 bytes".
std::string MemoryLimitText(uint64_t bytes) {
  uint64_t mib = bytes >> 20;
  if ((mib << 20) == bytes) return "the render needs more memory than its limit of " + std::to_string(mib) + " MiB";
  return "the render needs more memory than its limit of " + std::to_string(bytes) + " bytes";
}

std::string IncludeDepthText(int depth) {
  return "includes are nested deeper than " + std::to_string(depth) + " levels";
}

// Single quotes are left alone. Bytes at or above 0x80 are copied, so multi-byte UTF-8 passes
// through whole.
std::string HtmlEncode(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Code points A0 to FF are written as that same byte. A code point found at kHigh[k] is written as
// byte 0x80 + k. Anything else becomes a decimal entity. The zero entries never match, because
// code points below 0x80 never reach the table.
void AppendCp1252(std::string& out, const char* text, size_t len) {
  static const uint16_t kHigh[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                     0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < len) {
    // Plain ASCII runs in one copy.
    size_t b = i;
    while (i < len && s[i] < 0x80) ++i;
    if (i > b) out.append(text + b, i - b);
    if (i >= len) break;
    unsigned char c = s[i];
    uint32_t cp = 0;
    size_t n = 0;
    // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. A stray
    // continuation byte or a lead byte of F8 or above leaves n at 0.
    if ((c & 0xE0) == 0xC0) cp = c & 0x1F, n = 2;
    else if ((c & 0xF0) == 0xE0) cp = c & 0x0F, n = 3;
    else if ((c & 0xF8) == 0xF0) cp = c & 0x07, n = 4;
    // A sequence cut short by the end of the text is treated like a bad byte.
    bool ok = n > 0 && i + n <= len;
    for (size_t k = 1; ok && k < n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    if (!ok) {  // not UTF-8: the byte as it is
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    i += n;
    // The engine keeps characters beyond the BMP as surrogate pairs (CESU-8).
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 3 <= len && s[i] == 0xED && (s[i + 1] & 0xF0) >= 0xB0) {
      uint32_t lo = ((s[i] & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        i += 3;
      }
    }
    // Example: é, bytes C3 A9, is U+00E9 and is written as byte E9.
    if (cp >= 0xA0 && cp <= 0xFF) {
      out += static_cast<char>(cp);
      continue;
    }
    bool mapped = false;
    for (int k = 0; k < 32; ++k) {
      if (kHigh[k] == cp) {
        out += static_cast<char>(0x80 + k);
        mapped = true;
        break;
      }
    }
    // Example: U+0101 is in neither range nor the table, so it becomes "&#257;".
    if (!mapped) out += "&#" + std::to_string(cp) + ";";
  }
}

// Without a folder, the includes folder is the template's own directory. A name without a slash
// gives ".", and "/t.htm" gives "/".
TRenderResult RenderTemplate(const TRenderRequest& request) {
  std::string display = request.DisplayName.empty() ? BaseName(request.TemplateFile) : request.DisplayName;
  std::string folder = request.TemplateFolder;
  if (folder.empty()) {
    size_t slash = request.TemplateFile.find_last_of('/');
    folder = slash == std::string::npos ? "." : request.TemplateFile.substr(0, slash);
    if (folder.empty()) folder = "/";
  }
  TLocalWebModuleContext context(folder);
  context.AddComponent({"dataSetAdapter", true});
  context.AddComponent({"dataSet", false});

  // With no data an empty table stands in, so the cursor and the globals never need a null check.
  std::shared_ptr<const TRecordTable> table =
      request.Data ? request.Data->Table() : std::make_shared<TRecordTable>(std::vector<TFieldDef>{}, std::vector<std::vector<TFieldValue>>{});
  // A compile error throws here, before any heap exists.
  TCompiledTemplate compiled = CompileTemplate(context, request.TemplateFile, display, table.get(), request.Limits.IncludeDepth);

  auto state = std::make_unique<RenderState>();
  state->memoryLimit = request.Limits.MemoryLimitBytes;
  state->timeLimit = request.Limits.TimeLimitSeconds;
  // The deadline starts after compiling, so compile time does not count against the limit.
  state->deadline = MonotonicSeconds() + request.Limits.TimeLimitSeconds;
  state->compiled = &compiled;
  state->cursor = std::make_unique<TRecordCursor>(table);
  state->onTag = &request.OnHtmlTag;
  state->context = &context;

  // state goes in as udata, which is how the allocator functions and StateOf reach it.
  duk_context* ctx = duk_create_heap(HeapAlloc, HeapRealloc, HeapFree, state.get(), nullptr);
  // Creation fails only when its first allocations are refused, so the failure is reported as the
  // memory limit.
  if (!ctx) throw ETemplateError(display + ": " + MemoryLimitText(request.Limits.MemoryLimitBytes));
  std::string failure;
  bool fatal = false;
  try {
    // One argument off, one result on. On success the result is popped. On failure the error value
    // is the input to ReadError, and ReadError's result is popped.
    auto step = [&](duk_safe_call_function fn, void* udata) {
      if (duk_safe_call(ctx, fn, udata, 0, 1) == DUK_EXEC_SUCCESS) {
        duk_pop(ctx);
        return true;
      }
      // Reading the error may allocate: the limit no longer applies, the deadline still does.
      state->enforceMemory = false;
      ErrorInfo info;
      duk_safe_call(ctx, ReadError, &info, 1, 1);
      duk_pop(ctx);
      std::string where = info.line > 0 ? Where(compiled, info.line) : display;
      // Memory comes first because CheckLimits also sets timedOut on a memory overrun. A limit
      // gives its own message rather than whatever the script made of the error.
      if (state->memoryExceeded) failure = where + ": " + MemoryLimitText(state->memoryLimit);
      else if (state->timedOut) failure = where + ": " + TimeLimitText(state->timeLimit);
      else failure = where + ": " + info.text;
      return false;
    };
    auto setup = [](duk_context* c, void*) -> duk_ret_t {
      RenderState& s = StateOf(c);
      SetupGlobals(c, s);
      duk_eval_string_noresult(c, kPrelude);
      return 0;
    };
    // The script runs only when setup succeeded.
    if (step(setup, nullptr)) step(CompileAndRun, &compiled);
  } catch (const std::exception& e) {
    // The engine's fatal error (thrown as an exception): the heap is in no state to be used or
    // destroyed, so its blocks are freed directly.
    fatal = true;
    failure = display + ": the script engine failed: " + e.what();
  }
  // After a fatal error the heap is never destroyed. Its blocks are freed from the list instead.
  if (fatal) {
    state->FreeAll();
  } else {
    duk_destroy_heap(ctx);
  }
  // Thrown only after the heap is gone, so no blocks outlive the render.
  if (!failure.empty()) throw ETemplateError(failure);
  TRenderResult result;
  result.Page = std::move(state->page);
  result.UnknownTags = std::move(compiled.unknownTags);
  return result;
}

}  // namespace rp

// The engine's execution-timeout hook (see engine/patch_duktape.cmake): true once the render that
// owns the heap is past its deadline.
extern "C" int rp_duk_exec_timeout_check(void* udata) {
  // A heap without state never times out. Otherwise OverTime reads the deadline, and the result is
  // sticky.
  if (!udata) return 0;
  return static_cast<rp::RenderState*>(udata)->OverTime() ? 1 : 0;
}
