#pragma once
// The one way the suite parses XML from files and the network: no DTD is loaded, nothing is
// fetched, and a document that declares entities is refused, so no entity is ever expanded.
#include <libxml/tree.h>

#include <string>
#include <string_view>

namespace rp {

struct TXmlParseError {
  int code = 0;
  int line = 0;
  int column = 0;
  std::string message;
};

// The parsed document (the caller frees it with xmlFreeDoc), or null when the text is not well
// formed or declares entities. error, when given, receives the parser's last error.
xmlDocPtr ReadXmlDocument(std::string_view bytes, const std::string& url = {}, int extraOptions = 0,
                          TXmlParseError* error = nullptr);
// The same for a file; null also when it cannot be read.
xmlDocPtr ReadXmlFile(const std::string& path, int extraOptions = 0, TXmlParseError* error = nullptr);

}  // namespace rp
