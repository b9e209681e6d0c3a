#pragma once
// A small XML document wrapper over libxml2 for the favorites file, the server lists and the
// settings files: loading through the suite's one parser setup (xml_reader.h), XPath selection,
// attributes and elements. Texts in and out are Windows-1252 bytes; the tree holds UTF-8.
#include <libxml/tree.h>

#include <string>
#include <vector>

namespace rp {

// A libxml2 document.
class TXmlDocument {
 public:
  TXmlDocument() = default;
  ~TXmlDocument();
  TXmlDocument(const TXmlDocument&) = delete;
  TXmlDocument& operator=(const TXmlDocument&) = delete;
  TXmlDocument(TXmlDocument&& other) noexcept : doc_(other.doc_) { other.doc_ = nullptr; }

  bool LoadFile(const std::string& path);  // false when missing or not well formed
  bool LoadText(const std::string& bytes);
  // Why the last load failed: the file and the system's error, or the parser's line and message.
  const std::string& LoadError() const { return loadError_; }
  // A new document whose root is a deep copy of the given element.
  void CreateFromCopy(xmlNodePtr element);
  xmlDocPtr Doc() const { return doc_; }
  xmlNodePtr Root() const;
  // Serialised with the standard declaration, two-space indentation and CR LF line ends.
  std::string Text() const;
  // Whole file, atomically; refused (nothing written) when a name cannot be written in
  // Windows-1252 or the text would not load again.
  // mode: the permissions of a new file (0600 for files holding secrets).
  void SaveFile(const std::string& path, unsigned mode = 0644) const;

 private:
  xmlDocPtr doc_ = nullptr;
  std::string loadError_;
};

// An XPath string literal that stands for the value whatever quotes it holds (values come
// from files and links written by others, so they must not change the expression).
std::string XPathLiteral(const std::string& cp1252Value);
// Nodes selected by an expression relative to a context node (expression in Windows-1252).
std::vector<xmlNodePtr> XPathSelect(xmlNodePtr context, const std::string& expression);
xmlNodePtr XPathSelectSingle(xmlNodePtr context, const std::string& expression);

std::string NodeName(xmlNodePtr node);
bool HasAttr(xmlNodePtr node, const std::string& name);
std::string GetAttr(xmlNodePtr node, const std::string& name);  // empty when absent
void SetAttr(xmlNodePtr node, const std::string& name, const std::string& value);
void RemoveAttr(xmlNodePtr node, const std::string& name);
std::vector<xmlNodePtr> ChildElements(xmlNodePtr node, const std::string& name = {});
xmlNodePtr AppendElement(xmlNodePtr parent, const std::string& name);
void RemoveElement(xmlNodePtr node);  // unlinks and frees

}  // namespace rp
