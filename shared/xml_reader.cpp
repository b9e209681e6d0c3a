/*
 * Parses XML bytes with one fixed parser setup. Network access and error and warning output are
 * always off. Options that would load DTDs, substitute entities, follow XIncludes, lift size
 * limits or recover from errors are stripped from whatever the caller adds, and any entity
 * declaration stops the parse. The error is copied out of the parser context before that context
 * is freed.
 */
#include "shared/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <climits>

#include "platform/file_io.h"

namespace rp {

namespace {

// Entities are what billion-laughs documents and external-entity reads are made of; none of the
// suite's formats declares any.
void RefuseEntityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
}

constexpr int kOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
// RECOVER is stripped so that a parse stopped at an entity declaration yields no document at all.
constexpr int kForbidden = XML_PARSE_NOENT | XML_PARSE_DTDLOAD | XML_PARSE_DTDATTR | XML_PARSE_DTDVALID |
                           XML_PARSE_XINCLUDE | XML_PARSE_HUGE | XML_PARSE_RECOVER;

}  // namespace

xmlDocPtr ReadXmlDocument(std::string_view bytes, const std::string& url, int extraOptions, TXmlParseError* error) {
  if (error) *error = TXmlParseError{};
  // xmlCtxtReadMemory takes an int length, so larger input is refused rather than truncated.
  if (bytes.size() > static_cast<size_t>(INT_MAX)) return nullptr;
  xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
  if (!ctxt) return nullptr;
  ctxt->sax->entityDecl = RefuseEntityDeclaration;
  xmlDocPtr doc = xmlCtxtReadMemory(ctxt, bytes.data(), static_cast<int>(bytes.size()),
                                    url.empty() ? nullptr : url.c_str(), nullptr,
                                    (kOptions | extraOptions) & ~kForbidden);
  if (!doc && error) {
    const xmlError& e = ctxt->lastError;
    *error = TXmlParseError{e.code, e.line, e.int2, e.message ? e.message : ""};
  }
  xmlFreeParserCtxt(ctxt);
  return doc;
}

xmlDocPtr ReadXmlFile(const std::string& path, int extraOptions, TXmlParseError* error) {
  std::string bytes;
  try {
    bytes = platform::ReadFileBytes(path);
  } catch (const std::exception& e) {
    if (error) *error = TXmlParseError{0, 0, 0, e.what()};
    return nullptr;
  }
  return ReadXmlDocument(bytes, path, extraOptions, error);
}

}  // namespace rp
