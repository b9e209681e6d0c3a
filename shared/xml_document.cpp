/*
 * Wraps one libxml2 document with loading, copying, serialising and saving, plus free functions
 * that select nodes by XPath and read or change attributes and elements. Strings cross into the
 * tree as Windows-1252 and are converted to and from its UTF-8 by the small helpers at the top.
 * LoadFile and LoadText replace the owned document and keep a reason in loadError_ when they fail.
 * SaveFile serialises through Text and writes only after that text parses again. Node pointers
 * handed out are freed with the document, so they stay valid only while it lives.
 */
#include "shared/xml_document.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <stdexcept>

#include "platform/file_io.h"
#include "platform/text.h"
#include "shared/xml_reader.h"

namespace rp {

using platform::Trim;

namespace {
// Reinterprets the string's bytes for libxml2 without copying, so the pointer is good only while
// that string lives.
const xmlChar* X(const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); }
std::string U(const std::string& cp1252) { return platform::Cp1252ToUtf8(cp1252); }
std::string C(const xmlChar* utf8) {
  return utf8 ? platform::Utf8ToCp1252(reinterpret_cast<const char*>(utf8)) : std::string();
}
}  // namespace

TXmlDocument::~TXmlDocument() {
  if (doc_) xmlFreeDoc(doc_);
}

bool TXmlDocument::LoadFile(const std::string& path) {
  std::string bytes;
  try {
    bytes = platform::ReadFileBytes(path);
  } catch (const std::exception& e) {
    loadError_ = e.what();
    return false;
  }
  if (LoadText(bytes)) return true;
  loadError_ = path + ": " + loadError_;
  return false;
}

bool TXmlDocument::LoadText(const std::string& bytes) {
  // The previous document is freed before parsing, so a failed load leaves no earlier tree behind.
  if (doc_) xmlFreeDoc(doc_);
  TXmlParseError error;
  // XML_PARSE_NOBLANKS drops whitespace-only text between elements, which lets Text indent the
  // tree afresh instead of mixing in the file's old layout.
  doc_ = ReadXmlDocument(bytes, {}, XML_PARSE_NOBLANKS, &error);
  loadError_.clear();
  if (!doc_) {
    // The parts are applied in order: the trimmed parser message, then a line prefix when one is
    // known, and empty input replaces both.
    loadError_ = error.message.empty() ? "not well-formed XML" : Trim(error.message);
    if (error.line > 0) loadError_ = "line " + std::to_string(error.line) + ": " + loadError_;
    if (bytes.empty()) loadError_ = "the file is empty";
    return false;
  }
  if (!xmlDocGetRootElement(doc_)) {
    loadError_ = "no root element";
    return false;
  }
  return true;
}

void TXmlDocument::CreateFromCopy(xmlNodePtr element) {
  if (doc_) xmlFreeDoc(doc_);
  doc_ = xmlNewDoc(X("1.0"));
  xmlNodePtr copy = xmlDocCopyNode(element, doc_, 1);
  xmlDocSetRootElement(doc_, copy);
}

xmlNodePtr TXmlDocument::Root() const { return doc_ ? xmlDocGetRootElement(doc_) : nullptr; }

std::string TXmlDocument::Text() const {
  if (!doc_) return {};
  // Text is const yet resets standalone and the version, so the output opens with the same
  // declaration whatever the loaded file declared.
  doc_->standalone = 1;
  if (doc_->version) xmlFree(const_cast<xmlChar*>(doc_->version));
  doc_->version = xmlStrdup(X("1.0"));
  xmlChar* mem = nullptr;
  int size = 0;
  // With windows-1252 as the target encoding, libxml2 writes characters outside it as character
  // references; format 1 indents child elements.
  xmlDocDumpFormatMemoryEnc(doc_, &mem, &size, "windows-1252", 1);
  std::string lf(reinterpret_cast<const char*>(mem), static_cast<size_t>(size));
  xmlFree(mem);
  std::string out;
  out.reserve(lf.size() + lf.size() / 16);
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

namespace {
// A name the file's Windows-1252 cannot hold would be written as a character reference, which
// is no name: the file would not load again.
void CheckNamesWritable(xmlNodePtr node) {
  auto check = [](const xmlChar* utf8) {
    std::string name = utf8 ? reinterpret_cast<const char*>(utf8) : "";
    // xmlValidateName with 0 refuses empty names and anything that is not an XML name; the round
    // trip refuses any name that does not come back from Windows-1252 byte for byte.
    if (xmlValidateName(utf8, 0) != 0 || platform::Cp1252ToUtf8(platform::Utf8ToCp1252(name)) != name)
      throw std::runtime_error("Unable to save configuration: the name \"" + platform::Utf8ToCp1252(name) +
                               "\" cannot be written to the file.");
  };
  for (xmlNodePtr n = node; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    check(n->name);
    for (xmlAttrPtr a = n->properties; a; a = a->next) check(a->name);
    CheckNamesWritable(n->children);
  }
}
}  // namespace

// The order matters: names are checked, the text is built once and parsed again in a scratch
// document, and only then written, so any refusal throws before the file is touched.
void TXmlDocument::SaveFile(const std::string& path, unsigned mode) const {
  CheckNamesWritable(Root());
  std::string text = Text();
  TXmlDocument reloaded;
  if (!reloaded.LoadText(text))
    throw std::runtime_error("Unable to save configuration: the file would not load again.");
  platform::WriteFileAtomic(path, text, mode);
}

std::string XPathLiteral(const std::string& value) {
  // A value without double quotes is wrapped in them, else one without apostrophes in those: ab'c
  // gives "ab'c".
  if (value.find('"') == std::string::npos) return "\"" + value + "\"";
  if (value.find('\'') == std::string::npos) return "'" + value + "'";
  // Both quote kinds: join pieces, each quoted with the kind it does not contain.
  std::string out = "concat(";
  std::string piece;
  bool first = true;
  auto flush = [&](char quote) {
    if (!first) out += ",";
    out += quote + piece + quote;
    piece.clear();
    first = false;
  };
  // Each double quote becomes its own piece in apostrophes, and the text between is quoted with
  // double quotes: a"b'c gives concat("a",'"',"b'c"). With both kinds present there are at least
  // two arguments, as concat needs.
  for (char c : value) {
    if (c == '"') {
      if (!piece.empty()) flush('"');
      piece = "\"";
      flush('\'');
    } else {
      piece += c;
    }
  }
  if (!piece.empty()) flush('"');
  return out + ")";
}

std::vector<xmlNodePtr> XPathSelect(xmlNodePtr context, const std::string& expression) {
  std::vector<xmlNodePtr> out;
  if (!context || !context->doc) return out;
  xmlXPathContextPtr ctx = xmlXPathNewContext(context->doc);
  if (!ctx) return out;
  // Setting the context node makes relative expressions start from context rather than from the
  // document root.
  ctx->node = context;
  std::string utf8 = U(expression);
  xmlXPathObjectPtr obj = xmlXPathEvalExpression(X(utf8), ctx);
  if (obj && obj->type == XPATH_NODESET && obj->nodesetval) {
    for (int i = 0; i < obj->nodesetval->nodeNr; ++i) out.push_back(obj->nodesetval->nodeTab[i]);
  }
  // Freeing the result frees the node set but not the nodes, so the returned pointers stay valid
  // while the document lives.
  if (obj) xmlXPathFreeObject(obj);
  xmlXPathFreeContext(ctx);
  return out;
}

xmlNodePtr XPathSelectSingle(xmlNodePtr context, const std::string& expression) {
  auto nodes = XPathSelect(context, expression);
  return nodes.empty() ? nullptr : nodes.front();
}

std::string NodeName(xmlNodePtr node) { return node ? C(node->name) : std::string(); }

bool HasAttr(xmlNodePtr node, const std::string& name) { return node && xmlHasProp(node, X(name)) != nullptr; }

std::string GetAttr(xmlNodePtr node, const std::string& name) {
  if (!node) return {};
  xmlChar* v = xmlGetProp(node, X(name));
  std::string out = C(v);
  if (v) xmlFree(v);
  return out;
}

void SetAttr(xmlNodePtr node, const std::string& name, const std::string& value) {
  // XML 1.0 cannot hold control bytes other than tab, LF and CR; written as they came (a server
  // name in a reply, a key on a lobby page) they would leave a file that no longer loads. A zero
  // byte still ends the value.
  std::string text = value;
  // The unsigned cast lets bytes 128 and above pass unchanged; e.g. "a\x01b" is stored as "a?b".
  for (char& c : text)
    if (c != '\0' && static_cast<unsigned char>(c) < 32 && c != '\t' && c != '\n' && c != '\r') c = '?';
  xmlSetProp(node, X(name), X(U(text)));
}

void RemoveAttr(xmlNodePtr node, const std::string& name) {
  if (xmlAttrPtr a = xmlHasProp(node, X(name))) xmlRemoveProp(a);
}

std::vector<xmlNodePtr> ChildElements(xmlNodePtr node, const std::string& name) {
  std::vector<xmlNodePtr> out;
  if (!node) return out;
  for (xmlNodePtr c = node->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && (name.empty() || NodeName(c) == name)) out.push_back(c);
  return out;
}

xmlNodePtr AppendElement(xmlNodePtr parent, const std::string& name) {
  return xmlNewChild(parent, nullptr, X(name), nullptr);
}

void RemoveElement(xmlNodePtr node) {
  // Unlinking first detaches the node from its parent and siblings, so the tree stays consistent;
  // the pointer must not be used afterwards.
  xmlUnlinkNode(node);
  xmlFreeNode(node);
}

}  // namespace rp
