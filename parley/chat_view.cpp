/*
 * Turns chat lines into the HTML the view shows, and holds the view's other rules as plain
 * functions plus two small timers. A network line goes through ChatParagraph. LinkChatUrls adds
 * anchors, ReplaceSmileys adds img tags, and RemoveUnsafeMarkup cuts listed tag openings as plain
 * text. SanitizeChatHtml then parses the result with gumbo and rebuilds it from an allow-list, so
 * the markup added by the earlier steps must pass it: an ftp or http href, and a smiley src that
 * matches the list exactly. ParseSmileyList puts longer codes first, so ReplaceSmileys replaces a
 * long code before a shorter one inside it. TChatAlert and TTrayClicks keep only the time of the
 * last event.
 */
#include "parley/chat_view.h"

#include <gumbo.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/net.h"
#include "platform/text.h"

namespace rp {

namespace {

// Near the end of s the compared span is cut to what remains, so a prefix that runs past the end
// compares unequal rather than matching partly.
bool StartsWithAt(const std::string& s, size_t pos, const char* prefix) {
  return s.compare(pos, std::strlen(prefix), prefix) == 0;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  // The search resumes after the inserted text, so a `to` containing `from` is not replaced again:
  // "a" to "aa" on "aa" gives "aaaa".
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

// Removes every occurrence of `word`, compared without regard to ASCII case.
void RemoveAllNoCase(std::string& s, const std::string& word) {
  // Hits are found in a lowercased copy, but the kept spans are copied from the original, so the
  // surviving text keeps its case. `word` must be given in lower case.
  std::string lower = platform::LowerCase(s);
  std::string out;
  out.reserve(s.size());
  size_t pos = 0;
  // Each search resumes just past the previous hit: removing "<p" from "<P>a<p>" gives ">a>".
  for (size_t hit = lower.find(word); hit != std::string::npos; hit = lower.find(word, pos)) {
    out.append(s, pos, hit - pos);
    pos = hit + word.size();
  }
  out.append(s, pos, std::string::npos);
  s = std::move(out);
}

// Matched as plain substrings, not as parsed tags, so only the opening is cut and the rest stays
// as text. For example "<Div>x" becomes ">x", and "<p" also takes the start of "<pre>", leaving
// "re>".
const char* const kRemovals[] = {
    "<object", "<script",  "<body", "<embed",    "<html",     "<input", "<button", "<applet",   "<form",
    "<frame",  "<iframe",  "<head", "<address",  "<center",   "<dir",   "<div",    "<dl",       "<fieldset",
    "<h1",     "<h2",      "<h3",   "<h4",       "<h5",       "<h6",    "<hr",     "<isindex",  "<menu",
    "<noframes", "<noscript", "<ol", "<p",       "<pre",      "<table", "<thead",  "<tbody",    "<tfoot",
    "<tr",     "<th",      "<td",   "<ul",       "<dd",       "<dt",    "<li",     "<frameset", "<del",
    "<ins",    "<map",     "style="};

// --- the allow-list sanitiser --------------------------------------------------------------------

bool InlineTag(GumboTag tag) {
  // The only elements written back with their tag. Any other element loses its tag but keeps its
  // text, unless DroppedWithContent removes it whole.
  switch (tag) {
    case GUMBO_TAG_A: case GUMBO_TAG_B: case GUMBO_TAG_I: case GUMBO_TAG_U: case GUMBO_TAG_S:
    case GUMBO_TAG_STRIKE: case GUMBO_TAG_STRONG: case GUMBO_TAG_EM: case GUMBO_TAG_FONT:
    case GUMBO_TAG_SPAN: case GUMBO_TAG_BR: case GUMBO_TAG_IMG: case GUMBO_TAG_SMALL: case GUMBO_TAG_BIG:
    case GUMBO_TAG_SUB: case GUMBO_TAG_SUP: case GUMBO_TAG_TT: case GUMBO_TAG_CODE:
      return true;
    default:
      return false;
  }
}

// Elements dropped with everything inside them.
bool DroppedWithContent(GumboTag tag) {
  // For these the inner text would show as raw code or page furniture, so nothing inside them is
  // kept.
  switch (tag) {
    case GUMBO_TAG_SCRIPT: case GUMBO_TAG_STYLE: case GUMBO_TAG_IFRAME: case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_EMBED: case GUMBO_TAG_NOSCRIPT: case GUMBO_TAG_TEMPLATE: case GUMBO_TAG_TEXTAREA:
    case GUMBO_TAG_TITLE: case GUMBO_TAG_HEAD: case GUMBO_TAG_FRAMESET: case GUMBO_TAG_FRAME:
    case GUMBO_TAG_SELECT: case GUMBO_TAG_APPLET: case GUMBO_TAG_SVG: case GUMBO_TAG_MATH:
    case GUMBO_TAG_NOFRAMES: case GUMBO_TAG_XMP: case GUMBO_TAG_PLAINTEXT: case GUMBO_TAG_NOEMBED:
      return true;
    default:
      return false;
  }
}

bool SafeLinkTarget(const std::string& href) {
  std::string lower = platform::LowerCase(platform::Trim(href));
  return lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 || lower.rfind("ftp://", 0) == 0;
}

bool OnlyChars(const std::string& v, const char* extra) {
  // Empty values and values over 40 characters fail. Every character must be a letter, a digit or
  // one of `extra`, so "#00ff00" passes with "#" and "red;x" fails.
  if (v.empty() || v.size() > 40) return false;
  return std::all_of(v.begin(), v.end(), [extra](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr(extra, c) != nullptr;
  });
}

// Rebuilds the allowed part of a parsed tree into `out`, depth first. `smileys` is held by
// reference only, to vet img sources.
struct TSanitiser {
  const std::vector<TSmiley>& smileys;
  std::string out;  // UTF-8

  std::string Attr(const GumboElement& e, const char* name) {
    const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
    // A missing attribute reads as empty, which OnlyChars and SafeLinkTarget both reject.
    return a ? a->value : "";
  }
  bool Has(const GumboElement& e, const char* name) { return gumbo_get_attribute(&e.attributes, name) != nullptr; }
  void Put(const char* name, const std::string& value) {
    out += ' ';
    out += name;
    out += "=\"";
    // Escaped so that a quote in the value cannot end the attribute early.
    out += platform::XmlEscape(value);
    out += '"';
  }

  void Children(const GumboVector& children) {
    for (unsigned i = 0; i < children.length; ++i) Node(*static_cast<const GumboNode*>(children.data[i]));
  }

  void Node(const GumboNode& n) {
    switch (n.type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE: {
        // Gumbo has already decoded entities, so text is escaped anew: input "&lt;b&gt;" arrives
        // here as "<b>" and goes out escaped again.
        std::string text = platform::XmlEscape(n.v.text.text);
        // Gumbo decodes "&nbsp;" (for example from ChatTextToHtml) into U+00A0, whose UTF-8 bytes
        // are C2 A0; they are turned back into the entity.
        ReplaceAll(text, "\xC2\xA0", "&nbsp;");
        out += text;
        return;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        Element(n.v.element);
        return;
      // Comments, CDATA and document nodes produce no output, and their content is not walked.
      default:  // comments, CDATA, the document
        return;
    }
  }

  void Element(const GumboElement& e) {
    if (DroppedWithContent(e.tag)) return;
    if (!InlineTag(e.tag)) {
      Children(e.children);  // unknown or block markup: its text stays, the tag goes
      return;
    }
    const char* name = gumbo_normalized_tagname(e.tag);
    if (e.tag == GUMBO_TAG_IMG) {
      // Only the chat's own smiley pictures; nothing else is loaded.
      std::string src = Attr(e, "src");
      for (const auto& s : smileys)
        if (src == platform::Cp1252ToUtf8("file://" + s.path)) {
          out += "<img";
          Put("src", src);
          out += '>';
          return;
        }
      return;
    }
    out += '<';
    out += name;
    // An anchor without an acceptable href is still written, as a bare <a> around its content.
    if (e.tag == GUMBO_TAG_A && Has(e, "href") && SafeLinkTarget(Attr(e, "href"))) Put("href", platform::Trim(Attr(e, "href")));
    if (e.tag == GUMBO_TAG_SPAN) {
      std::string cls = Attr(e, "class");
      // Only the classes the page head styles are kept; any other class value is left out.
      if (cls == "text" || cls == "user_me" || cls == "user_them" || cls == "system" || cls == "private") Put("class", cls);
    }
    if (e.tag == GUMBO_TAG_FONT) {
      if (OnlyChars(Attr(e, "color"), "#")) Put("color", Attr(e, "color"));
      if (OnlyChars(Attr(e, "size"), "+-")) Put("size", Attr(e, "size"));
      if (OnlyChars(Attr(e, "face"), " ,-")) Put("face", Attr(e, "face"));
    }
    out += '>';
    // br is written as a single tag with no closing tag; its children, if any, are skipped.
    if (e.tag == GUMBO_TAG_BR) return;
    Children(e.children);
    out += "</";
    out += name;
    out += '>';
  }
};

// Depth-first search for the first body element. HTML parsing wraps a fragment in html/head/body,
// so the line's content lands under body.
const GumboNode* FindBody(const GumboNode* n) {
  if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_DOCUMENT) return nullptr;
  const GumboVector& children = n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
  if (n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == GUMBO_TAG_BODY) return n;
  for (unsigned i = 0; i < children.length; ++i)
    if (const GumboNode* b = FindBody(static_cast<const GumboNode*>(children.data[i]))) return b;
  return nullptr;
}

}  // namespace

// Example: "a\r\n  b" gives "a<br>&nbsp;&nbsp;b". The first line's leading blanks are kept as they
// are.
std::string ChatTextToHtml(const std::string& text) {
  std::string out;
  size_t pos = 0;
  bool first = true;
  while (true) {
    size_t br = text.find("\r\n", pos);
    std::string line = text.substr(pos, br == std::string::npos ? std::string::npos : br - pos);
    if (!first) {
      out += "<br>";
      size_t i = 0;
      // Only the leading run is converted; spaces later in the line stay plain.
      for (; i < line.size() && (line[i] == ' ' || line[i] == '\t'); ++i) out += line[i] == ' ' ? "&nbsp;" : "\t";
      line.erase(0, i);
    }
    out += line;
    first = false;
    if (br == std::string::npos) break;
    pos = br + 2;
  }
  return out;
}

std::string ChatMessageHtml(const std::string& from, const std::string& text, bool isPrivate,
                            const std::string& displayName) {
  std::string body = ChatTextToHtml(text);
  // An empty From marks a system line, with no name prefix.
  if (from.empty()) return "<span class=\"system\">" + body + "</span>";
  // The own name is checked first, so a private line from ourselves still gets user_me.
  const char* cls = from == displayName ? "user_me" : isPrivate ? "private" : "user_them";
  return std::string("<span class=\"") + cls + "\">" + from + "&gt;</span>&nbsp;<span class=\"text\">" + body + "</span>";
}

std::string LinkChatUrls(const std::string& line) {
  std::string out;
  size_t i = 0;
  while (i < line.size()) {
    bool full = StartsWithAt(line, i, "http://") || StartsWithAt(line, i, "ftp://");
    bool bare = !full && (StartsWithAt(line, i, "www.") || StartsWithAt(line, i, kChatOwnHostPrefix));
    if (!full && !bare) {
      out += line[i++];
      continue;
    }
    size_t end = line.find_first_of(" <", i);
    if (end == std::string::npos) end = line.size();
    std::string link = line.substr(i, end - i);
    out += "<a href=\"" + (full ? link : "http://" + link) + "\">" + link + "</a>";
    i = end;
  }
  return out;
}

std::string ReplaceSmileys(const std::string& line, const std::vector<TSmiley>& smileys) {
  std::string out = line;
  for (const auto& s : smileys)
    if (out.find(s.code) != std::string::npos) ReplaceAll(out, s.code, "<img src=\"file://" + s.path + "\">");
  return out;
}

std::string RemoveUnsafeMarkup(const std::string& line) {
  std::string out = line;
  for (const char* word : kRemovals) RemoveAllNoCase(out, word);
  return out;
}

std::string SanitizeChatHtml(const std::string& line, const std::vector<TSmiley>& smileys) {
  // Gumbo takes UTF-8, so the Windows-1252 line is converted in and the rebuilt text converted
  // back out.
  std::string utf8 = platform::Cp1252ToUtf8(line);
  GumboOutput* doc = gumbo_parse_with_options(&kGumboDefaultOptions, utf8.data(), utf8.size());
  TSanitiser s{smileys, {}};
  // Without a body the output stays empty. The tree is freed only after `out` holds copies of
  // everything needed.
  if (const GumboNode* body = FindBody(doc->root)) s.Children(body->v.element.children);
  gumbo_destroy_output(&kGumboDefaultOptions, doc);
  return platform::Utf8ToCp1252(s.out);
}

std::string ChatParagraph(const std::string& line, const std::vector<TSmiley>& smileys) {
  // The sanitiser runs last so it vets the markup the other steps add. The removal list runs after
  // the smileys, over their img tags as well.
  std::string html = RemoveUnsafeMarkup(ReplaceSmileys(LinkChatUrls(line), smileys));
  return "<p width=\"100%\">" + SanitizeChatHtml(html, smileys) + "</p>";
}

std::string ChatPageHead(const std::string& fontName) {
  std::string f = fontName;
  // The name lands in a style sheet: only characters a font name has.
  f.erase(std::remove_if(f.begin(), f.end(), [](char c) { return c == ';' || c == '<' || c == '>' || c == '{' || c == '}' || c == '"'; }), f.end());
  return "<html style=\"font: 9pt " + f + ";margin-top: 0;margin-bottom: 0;margin-left: 2px;\"><head><style>p { font-family: " + f +
         "; margin-top: 0; margin-bottom: 0; }.text { color: black; margin-right: 20px; }.user_me { color: green; "
         "font-weight: bold; vertical-align: top; }.user_them { color: blue; font-weight: bold; vertical-align: top; "
         "}.system { color: teal; font-weight: bold; }.private { color: purple; font-weight: bold; }</style></head><body>";
}

std::vector<TSmiley> ParseSmileyList(const std::string& text, const std::string& folder) {
  std::vector<std::string> lines;
  for (const auto& l : platform::SplitLines(text))
    if (!l.empty() && l[0] != '#' && l.find(' ') != std::string::npos) lines.push_back(l);
  std::stable_sort(lines.begin(), lines.end(), [](const std::string& a, const std::string& b) {
    size_t ca = a.find(' '), cb = b.find(' ');
    // The first blank's position is the code's length. A longer code sorts first: ":-) a.gif" (3)
    // comes before ":) b.gif" (2).
    if (ca != cb) return ca > cb;
    return platform::LowerCase(a) < platform::LowerCase(b);
  });
  std::vector<TSmiley> out;
  // A folder without a trailing '/' gets one, so "smiles" plus "x.gif" gives "smiles/x.gif".
  std::string dir = folder.empty() || folder.back() == '/' ? folder : folder + "/";
  for (const auto& l : lines) {
    size_t sp = l.find(' ');
    TSmiley s{platform::Trim(l.substr(0, sp)), dir + platform::Trim(l.substr(sp + 1))};
    // A line that begins with a blank yields an empty code and is skipped.
    if (!s.code.empty()) out.push_back(std::move(s));
  }
  return out;
}

bool LoadSmileyList(const std::string& folder, std::vector<TSmiley>& out) {
  // Read as binary in one piece; `out` is left as it was when the file cannot be opened.
  std::ifstream in(std::filesystem::path(folder) / "smiles.txt", std::ios::binary);
  if (!in) return false;
  std::stringstream ss;
  ss << in.rdbuf();
  out = ParseSmileyList(ss.str(), folder);
  return true;
}

std::vector<std::string> ChatUserNames(const std::string& text) {
  std::vector<std::string> names;
  // Example: "<USERS>\tbob\tamy\t</USERS>" gives "bob" (tab at 7, next at 11), then "amy";
  // "</USERS>" has no closing tab and is left out, and the result is sorted to amy, bob.
  size_t tab = text.find('\t');
  if (tab == std::string::npos) return names;
  size_t pos = tab + 1;
  for (size_t next = text.find('\t', pos); next != std::string::npos; next = text.find('\t', pos)) {
    names.push_back(text.substr(pos, next - pos));
    pos = next + 1;
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string CheckChatLogin(TChatLoginValues& v) {
  for (std::string* s : {&v.displayName, &v.chatServer, &v.chatPassword, &v.channelName, &v.channelPassword})
    *s = platform::Trim(*s);
  // Cut by bytes to kChatDisplayNameMax (30).
  if (v.displayName.size() > kChatDisplayNameMax) v.displayName.resize(kChatDisplayNameMax);
  std::string host = v.chatServer;
  // The port when the server text has no colon.
  int32_t port = 7116;
  size_t colon = v.chatServer.find(':');
  if (colon != std::string::npos) {
    host = platform::Trim(v.chatServer.substr(0, colon));
    // A port that does not parse, or that falls outside 1..65535, refuses the whole entry.
    if (!platform::TryStrToInt(platform::Trim(v.chatServer.substr(colon + 1)), port) || port <= 0 || port > 65535)
      return "Invalid chat IP:Port specified.";
  }
  uint32_t address = 0;
  // The host part must be accepted by ParseIPv4, both with and without a port.
  if (!platform::ParseIPv4(host, address)) return "Invalid chat IP:Port specified.";
  v.chatServer = platform::DottedText(address) + ":" + std::to_string(port);
  // The server is checked first, so with both fields bad the server's message is returned.
  if (v.displayName.empty()) return "You must specify a display name.";
  return "";
}

std::string ChatBalloonTitle(const std::string& from) { return from.empty() ? "Rallypoint Chat" : from; }

std::string ChatBalloonText(const std::string& text) {
  // Cut after 50 bytes, so a long text becomes 53 bytes with the dots.
  return text.size() > 50 ? text.substr(0, 50) + "..." : text;
}

std::string ChatAlertSound(const std::string& programFolder) {
  std::filesystem::path p = std::filesystem::path(programFolder) / "chatalert.wav";
  std::error_code ec;
  // The error_code form means an unreadable folder gives the beep instead of an exception.
  return std::filesystem::is_regular_file(p, ec) ? p.string() : "";
}

TChatAlertAction TChatAlert::OnActivity(int64_t now, const TChatWindowState& state) {
  TChatAlertAction a;
  // The first activity only records its time and raises no alert.
  if (lastActivity_ == 0) {
    lastActivity_ = now;
    return a;
  }
  // Sound only after more than 30 seconds of quiet: last 1000, now 40000 gives 39000 and a sound,
  // unless the frame is active. Each call, like Touch, restarts the quiet.
  a.playSound = now - lastActivity_ > 30000 && !state.frameWindowActive;
  a.flash = state.applicationHidden || !state.mainWindowActive;
  lastActivity_ = now;
  return a;
}

bool TTrayClicks::Click(int64_t now) {
  // Two clicks at 1000 and 1400 are 400 ms apart and restore. The start value makes a first click
  // at any non-negative time count as single.
  bool restore = now - last_ <= 500;
  last_ = now;
  return restore;
}

}  // namespace rp
