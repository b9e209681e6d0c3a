/*
 * Reads and writes SOAP 1.1 rpc/encoded messages. ParseMessage parses an envelope with libxml into
 * a tree of SoapValues, and WriteValue writes such trees back as typed elements for requests,
 * responses and faults. SoapService describes its types and operations as WSDL and dispatches a
 * parsed call to the handler of the operation. SoapClient posts a request with curl and parses the
 * answer through the same ParseMessage. A fault envelope becomes ESoapFault on either side. Values
 * hold Windows-1252 text while the wire carries UTF-8.
 */
#include "shared/soap.h"

#include <curl/curl.h>
#include <libxml/tree.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

#include "platform/text.h"
#include "shared/xml_reader.h"

namespace rp::soap {

namespace {

// Read throws once a value lies more than 32 levels below a parameter. Following an href adds a
// level, so chains of references are bounded too.
constexpr int kMaxDepth = 32;
// Values one message may read beyond one per element: references can share an element, so a
// small document could otherwise stand for billions of values (each level of ten references to the
// next multiplies them by ten).
constexpr size_t kMaxSharedValues = 10000;

// The shared Null that Field returns by reference for a missing name, so the reference stays valid
// after the call.
const SoapValue& NullValue() {
  static const SoapValue v;
  return v;
}

std::string Utf8(const std::string& cp1252) { return platform::Cp1252ToUtf8(cp1252); }
std::string Cp1252(const xmlChar* utf8) { return utf8 ? platform::Utf8ToCp1252(reinterpret_cast<const char*>(utf8)) : ""; }

// Text for an element or attribute: Windows-1252 in, UTF-8 out; characters no XML document may
// hold become "?".
std::string Escape(const std::string& cp1252, bool attribute = false) {
  std::string out;
  out.reserve(cp1252.size() + 8);
  for (char ch : cp1252) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      // Quotes need escaping only inside attribute values, where they delimit the text.
      case '"': out += attribute ? "&quot;" : "\""; break;
      // A carriage return is written as a character reference because an XML parser normalizes a
      // literal one to a line feed.
      case '\r': out += "&#13;"; break;
      case '\t':
      case '\n': out += ch; break;
      // Other control characters below 32 may not appear in XML 1.0, so they become '?'. Bytes
      // from 128 up pass on to the UTF-8 conversion.
      default: out += c < 32 ? '?' : ch;
    }
  }
  // Escaping runs on the Windows-1252 bytes before conversion. The entities are ASCII, so they
  // stay the same in UTF-8.
  return Utf8(out);
}

// Matches by local name and namespace URI, not by prefix, so any prefix bound to the right
// namespace works. An element with no namespace never matches.
bool Is(const xmlNode* node, const char* ns, const char* local) {
  return node && node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, reinterpret_cast<const xmlChar*>(local)) == 0 &&
         node->ns && xmlStrcmp(node->ns->href, reinterpret_cast<const xmlChar*>(ns)) == 0;
}

// Skips text, comments and whitespace nodes. It gives null for a null node or a node with no child
// elements.
xmlNode* FirstElement(xmlNode* node) {
  for (xmlNode* c = node ? node->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) return c;
  return nullptr;
}

// Without ns only an attribute with no namespace matches, so a prefixed attribute with the same
// local name is not found. An absent attribute reads as empty.
std::string Attr(xmlNode* node, const char* name, const char* ns = nullptr) {
  xmlChar* v = ns ? xmlGetNsProp(node, reinterpret_cast<const xmlChar*>(name), reinterpret_cast<const xmlChar*>(ns))
                  : xmlGetNoNsProp(node, reinterpret_cast<const xmlChar*>(name));
  if (!v) return {};
  std::string s = reinterpret_cast<const char*>(v);
  xmlFree(v);
  return s;
}

// A QName attribute value resolved: {namespace, local}.
std::pair<std::string, std::string> ResolveQName(xmlNode* node, const std::string& qname) {
  // With no colon, the whole text is the local name and the default namespace applies. For
  // example, 'xsd:int' gives prefix 'xsd' and local 'int', and the prefix is looked up on the node
  // and its ancestors.
  size_t colon = qname.find(':');
  std::string prefix = colon == std::string::npos ? "" : qname.substr(0, colon);
  std::string local = colon == std::string::npos ? qname : qname.substr(colon + 1);
  xmlNs* ns = xmlSearchNs(node->doc, node, prefix.empty() ? nullptr : reinterpret_cast<const xmlChar*>(prefix.c_str()));
  // An unbound prefix gives an empty namespace, which matches none of the known namespaces.
  return {ns ? reinterpret_cast<const char*>(ns->href) : "", local};
}

// Turns the parameter elements of one message into SoapValues. CollectIds must run first over the
// whole body, because an href may point before or after itself. The elements it counts also set
// how many values Read may produce.
struct Reader {
  std::map<std::string, xmlNode*> ids;
  size_t elements = 0, values = 0;

  void CollectIds(xmlNode* node) {
    for (xmlNode* c = node; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      ++elements;
      std::string id = Attr(c, "id");
      // emplace keeps the first element with a duplicate id. Later elements with that id cannot be
      // reached by href.
      if (!id.empty()) ids.emplace(id, c);
      CollectIds(c->children);
    }
  }

  SoapValue Read(xmlNode* node, int depth) {
    if (depth > kMaxDepth) throw ESoapFault("Client", "The request nests values too deeply.");
    // Each element may be read once for free, and reads shared through href draw on
    // kMaxSharedValues. For example, a body of 50 elements allows 10050 reads before the fault.
    if (++values > elements + kMaxSharedValues) throw ESoapFault("Client", "The request holds too many values.");
    std::string href = Attr(node, "href");
    if (!href.empty()) {
      // Only local references of the form '#id' resolve. Any other href is a fault.
      auto it = href[0] == '#' ? ids.find(href.substr(1)) : ids.end();
      if (it == ids.end()) throw ESoapFault("Client", "Unresolved reference " + href + ".");
      return Read(it->second, depth + 1);
    }
    // Nil takes precedence over any type or content and gives a Null value.
    if (Attr(node, "nil", kXsiNs) == "true" || Attr(node, "nil", kXsiNs) == "1") return {};
    std::string type = Attr(node, "type", kXsiNs);
    // An arrayType attribute marks an array even when xsi:type is absent or names something else.
    bool arrayType = !Attr(node, "arrayType", kEncodingNs).empty();
    std::string text;
    // Reads the whole text content, including that of descendants, converted to Windows-1252.
    auto content = [&] {
      xmlChar* c = xmlNodeGetContent(node);
      text = Cp1252(c);
      if (c) xmlFree(c);
      return text;
    };
    if (!type.empty()) {
      auto [ns, local] = ResolveQName(node, type);
      if (ns == kXsdNs) {
        // Every integer type of XML Schema ends up here, including names that start with
        // 'unsigned' and names such as 'positiveInteger'. All of them are held as int64.
        if (local == "int" || local == "long" || local == "short" || local == "byte" || local == "integer" ||
            local.rfind("unsigned", 0) == 0 || local.find("Integer") != std::string::npos) {
          return Typed(SoapValue::Kind::Int, content());
        }
        if (local == "double" || local == "float" || local == "decimal") return Typed(SoapValue::Kind::Double, content());
        if (local == "boolean") return Typed(SoapValue::Kind::Boolean, content());
        // Other XML Schema types, such as dates or base64, stay as text.
        return SoapValue::String(content());
      }
      if ((ns == kEncodingNs && local == "Array") || arrayType) return ReadArray(node, depth);
      if (ns == kEncodingNs && local == "string") return SoapValue::String(content());
      // A type from any other namespace is taken as a struct named by its local part.
      return ReadStruct(node, depth, local);
    }
    if (arrayType) return ReadArray(node, depth);
    // An untyped element with child elements becomes a struct; otherwise its text becomes a
    // string.
    if (FirstElement(node)) return ReadStruct(node, depth, {});
    return SoapValue::String(content());
  }

  // A typed leaf: numbers are checked when read (AsInt), so keep the text.
  static SoapValue Typed(SoapValue::Kind kind, const std::string& text) {
    // The text is trimmed first, so ' 42 ' reads as 42. Anything left after the number, as in
    // '42x', is a Client fault, and so is empty text.
    std::string t = platform::Trim(text);
    switch (kind) {
      case SoapValue::Kind::Int: {
        // errno is cleared because strtoll only sets it on failure. ERANGE, for example from
        // 9999999999999999999, then raises the fault.
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(t.c_str(), &end, 10);
        if (t.empty() || *end || errno) throw ESoapFault("Client", "Invalid integer \"" + t + "\".");
        return SoapValue::Int(v);
      }
      case SoapValue::Kind::Double: {
        // Any form strtod accepts is taken, exponents such as '1e3' included.
        char* end = nullptr;
        double v = std::strtod(t.c_str(), &end);
        if (t.empty() || *end) throw ESoapFault("Client", "Invalid number \"" + t + "\".");
        return SoapValue::Double(v);
      }
      default:
        // A typed boolean accepts exactly these four forms and compares case-sensitively, unlike
        // AsBool.
        if (t == "true" || t == "1") return SoapValue::Boolean(true);
        if (t == "false" || t == "0") return SoapValue::Boolean(false);
        throw ESoapFault("Client", "Invalid boolean \"" + t + "\".");
    }
  }

  // Items are the child elements in order, whatever their names. An empty element gives an empty
  // array with no item type.
  SoapValue ReadArray(xmlNode* node, int depth) {
    SoapValue a = SoapValue::Array({});
    for (xmlNode* c = node->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) a.Append(Read(c, depth + 1));
    return a;
  }

  // Fields keep document order and their element names. Duplicate names stay as separate entries,
  // and Field finds the first.
  SoapValue ReadStruct(xmlNode* node, int depth, const std::string& typeName) {
    SoapValue s = SoapValue::Struct(typeName);
    for (xmlNode* c = node->children; c; c = c->next)
      if (c->type == XML_ELEMENT_NODE) s.Add(reinterpret_cast<const char*>(c->name), Read(c, depth + 1));
    return s;
  }
};

// Frees the parsed document on every way out of ParseMessage, including each fault it throws.
struct DocHolder {
  xmlDocPtr doc;
  ~DocHolder() {
    if (doc) xmlFreeDoc(doc);
  }
};

// A type written 'xsd:name' gets the given XML Schema prefix; any other name counts as one of the
// service's own types. For example, 'Server' becomes 'ns2:Server' in a message and 'ns1:Server' in
// the WSDL.
std::string TypeRef(const std::string& type, const char* xsdPrefix, const char* typesPrefix) {
  if (type.rfind("xsd:", 0) == 0) return std::string(xsdPrefix) + ":" + type.substr(4);
  return std::string(typesPrefix) + ":" + type;
}

// Each value carries an xsi:type, so the other side can type it without the WSDL. A Null value
// becomes an empty element marked nil.
void WriteValue(std::string& out, const std::string& name, const SoapValue& v) {
  switch (v.kind()) {
    case SoapValue::Kind::Null: out += "<" + name + " xsi:nil=\"true\"/>"; return;
    case SoapValue::Kind::String:
      out += "<" + name + " xsi:type=\"xsd:string\">" + Escape(v.AsString()) + "</" + name + ">";
      return;
    case SoapValue::Kind::Int:
      out += "<" + name + " xsi:type=\"xsd:int\">" + std::to_string(v.AsInt()) + "</" + name + ">";
      return;
    case SoapValue::Kind::Double: {
      char buf[64];
      // %.17g keeps enough digits to read back the same double; for example, 0.1 is written as
      // 0.10000000000000001.
      std::snprintf(buf, sizeof buf, "%.17g", v.AsDouble());
      out += "<" + name + " xsi:type=\"xsd:double\">" + buf + "</" + name + ">";
      return;
    }
    case SoapValue::Kind::Boolean:
      out += "<" + name + " xsi:type=\"xsd:boolean\">" + (v.AsBool() ? "true" : "false") + "</" + name + ">";
      return;
    case SoapValue::Kind::Struct:
      // Struct fields are written in their stored order. A struct with no type name gets no
      // xsi:type.
      out += "<" + name + (v.TypeName().empty() ? "" : " xsi:type=\"" + TypeRef(v.TypeName(), "xsd", "ns2") + "\"") + ">";
      for (const auto& [field, value] : v.Fields()) WriteValue(out, field, value);
      out += "</" + name + ">";
      return;
    case SoapValue::Kind::Array: {
      auto items = v.Items();
      // The array states its item type and count, so three ints give 'xsd:int[3]'. Every item
      // element is named 'item'.
      std::string item = v.ItemType().empty() ? "xsd:anyType" : TypeRef(v.ItemType(), "xsd", "ns2");
      out += "<" + name + " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"" + item + "[" +
             std::to_string(items.size()) + "]\">";
      for (const auto& i : items) WriteValue(out, "item", i);
      out += "</" + name + ">";
      return;
    }
  }
}

// Both ns1 and ns2 are bound to the service namespace: ns1 prefixes the call element, and ns2
// prefixes struct and array types.
std::string EnvelopeHead(const std::string& ns) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?>") + "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"" + kEnvelopeNs +
         "\" xmlns:xsd=\"" + kXsdNs + "\" xmlns:xsi=\"" + kXsiNs + "\" xmlns:SOAP-ENC=\"" + kEncodingNs +
         "\" xmlns:ns1=\"" + Escape(ns, true) + "\" xmlns:ns2=\"" + Escape(ns, true) +
         "\"><SOAP-ENV:Body SOAP-ENV:encodingStyle=\"" + kEncodingNs + "\">";
}

// The call element holds one child per parameter, in the order given.
std::string WriteCall(const std::string& ns, const std::string& element, const SoapParams& params) {
  std::string out = EnvelopeHead(ns) + "<ns1:" + element + ">";
  for (const auto& [name, value] : params) WriteValue(out, name, value);
  return out + "</ns1:" + element + "></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

}  // namespace

// ---- Values --------------------------------------------------------------------------------------

SoapValue SoapValue::String(std::string text) {
  // Each factory starts from a default value and sets only the kind and the matching member.
  SoapValue v;
  v.kind_ = Kind::String;
  v.text_ = std::move(text);
  return v;
}
SoapValue SoapValue::Int(int64_t value) {
  SoapValue v;
  v.kind_ = Kind::Int;
  v.integer_ = value;
  return v;
}
SoapValue SoapValue::Double(double value) {
  SoapValue v;
  v.kind_ = Kind::Double;
  v.number_ = value;
  return v;
}
SoapValue SoapValue::Boolean(bool value) {
  SoapValue v;
  v.kind_ = Kind::Boolean;
  v.boolean_ = value;
  return v;
}
SoapValue SoapValue::Struct(std::string typeName) {
  SoapValue v;
  v.kind_ = Kind::Struct;
  v.typeName_ = std::move(typeName);
  return v;
}
// An array keeps its item type, which WriteValue uses for SOAP-ENC:arrayType, apart from its own
// type name.
SoapValue SoapValue::Array(std::string itemType, std::string typeName) {
  SoapValue v;
  v.kind_ = Kind::Array;
  v.itemType_ = std::move(itemType);
  v.typeName_ = std::move(typeName);
  return v;
}

// Add and Append return the value, so calls can chain. Add does not replace an existing field of
// the same name.
SoapValue& SoapValue::Add(const std::string& name, SoapValue value) {
  fields_.emplace_back(name, std::move(value));
  return *this;
}
SoapValue& SoapValue::Append(SoapValue value) {
  items_.push_back(std::move(value));
  return *this;
}

// Scalars become text, and Null, Struct and Array give an empty string.
std::string SoapValue::AsString() const {
  switch (kind_) {
    case Kind::String: return text_;
    case Kind::Int: return std::to_string(integer_);
    case Kind::Boolean: return boolean_ ? "true" : "false";
    case Kind::Double: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.17g", number_);
      return buf;
    }
    default: return {};
  }
}

int64_t SoapValue::AsInt() const {
  switch (kind_) {
    case Kind::Int: return integer_;
    case Kind::Boolean: return boolean_ ? 1 : 0;
    case Kind::Double:
      // Doubles beyond ±9e18 are refused, which keeps them inside int64's range of about 9.22e18.
      // The fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2.
      if (!std::isfinite(number_) || std::fabs(number_) > 9e18) throw ESoapFault("Client", "Number out of range.");
      return static_cast<int64_t>(number_);
    case Kind::String: {
      std::string t = platform::Trim(text_);
      // Blank text counts as zero. Other text must be a whole decimal integer after trimming.
      if (t.empty()) return 0;
      errno = 0;
      char* end = nullptr;
      long long v = std::strtoll(t.c_str(), &end, 10);
      if (*end || errno) throw ESoapFault("Client", "Invalid integer \"" + t + "\".");
      return v;
    }
    default: return 0;
  }
}

// For example, 3000000000 fits AsInt but exceeds 2147483647, so it raises a Client fault.
int32_t SoapValue::AsInt32() const {
  int64_t v = AsInt();
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    throw ESoapFault("Client", "Integer out of range: " + std::to_string(v) + ".");
  return static_cast<int32_t>(v);
}

// Strings parse as decimals, and blank text gives 0. Other kinds go through AsInt, so true gives
// 1.0 and Null gives 0.0.
double SoapValue::AsDouble() const {
  if (kind_ == Kind::Double) return number_;
  if (kind_ == Kind::String) {
    std::string t = platform::Trim(text_);
    if (t.empty()) return 0;
    char* end = nullptr;
    double v = std::strtod(t.c_str(), &end);
    if (*end) throw ESoapFault("Client", "Invalid number \"" + t + "\".");
    return v;
  }
  return static_cast<double>(AsInt());
}

bool SoapValue::AsBool() const {
  if (kind_ == Kind::Boolean) return boolean_;
  if (kind_ == Kind::String) {
    // Text is compared case-insensitively after trimming, so ' TRUE ' is true and blank text is
    // false.
    std::string t = platform::LowerCase(platform::Trim(text_));
    if (t == "true" || t == "1") return true;
    if (t.empty() || t == "false" || t == "0") return false;
    throw ESoapFault("Client", "Invalid boolean \"" + t + "\".");
  }
  // A Double goes through AsInt, so 0.5 becomes 0 and reads as false.
  return AsInt() != 0;
}

// The first field with the name wins. A missing name yields the shared Null, so chained lookups on
// absent structs need no checks.
const SoapValue& SoapValue::Field(const std::string& name) const {
  for (const auto& [n, v] : fields_)
    if (n == name) return v;
  return NullValue();
}

// A struct gives its field values in order, without names, and other kinds give nothing. The
// result is a copy.
std::vector<SoapValue> SoapValue::Items() const {
  if (kind_ == Kind::Array) return items_;
  std::vector<SoapValue> out;
  if (kind_ == Kind::Struct)
    for (const auto& [n, v] : fields_) out.push_back(v);
  return out;
}

// Unlike Field, a missing parameter is a Client fault, so handlers can read required parameters
// directly and test optional ones with Has first.
const SoapValue& SoapMessage::Param(const std::string& name) const {
  for (const auto& [n, v] : params)
    if (n == name) return v;
  throw ESoapFault("Client", "Missing parameter " + name + ".");
}

bool SoapMessage::Has(const std::string& name) const {
  for (const auto& [n, v] : params)
    if (n == name) return true;
  return false;
}

// ---- Envelopes -----------------------------------------------------------------------------------

SoapMessage ParseMessage(const std::string& xml) {
  DocHolder holder{ReadXmlDocument(xml)};
  xmlDocPtr doc = holder.doc;
  // A document with any DOCTYPE is refused, so no DTD or entity declarations take part in a
  // message.
  if (!doc || doc->intSubset || doc->extSubset) throw ESoapFault("Client", "The request is no well-formed XML document.");
  xmlNode* env = xmlDocGetRootElement(doc);
  if (!Is(env, kEnvelopeNs, "Envelope")) throw ESoapFault("Client", "The request is no SOAP 1.1 envelope.");
  xmlNode* body = nullptr;
  // When there are several Body elements, the last one is used.
  for (xmlNode* c = env->children; c; c = c->next)
    if (Is(c, kEnvelopeNs, "Body")) body = c;
  xmlNode* call = FirstElement(body);
  if (!call) throw ESoapFault("Client", "The envelope has no body.");
  // A fault from the other side is raised here as ESoapFault. The faultcode loses its prefix, so
  // 'SOAP-ENV:Server' gives the code 'Server'.
  if (Is(call, kEnvelopeNs, "Fault")) {
    std::string code, text;
    for (xmlNode* c = call->children; c; c = c->next) {
      if (c->type != XML_ELEMENT_NODE) continue;
      xmlChar* content = xmlNodeGetContent(c);
      std::string value = Cp1252(content);
      if (content) xmlFree(content);
      if (xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>("faultcode")) == 0) code = platform::Trim(value);
      if (xmlStrcmp(c->name, reinterpret_cast<const xmlChar*>("faultstring")) == 0) text = value;
    }
    size_t colon = code.find(':');
    throw ESoapFault(colon == std::string::npos ? code : code.substr(colon + 1), text);
  }
  Reader reader;
  // Ids are collected over the whole body, so references may point to elements beside the call
  // element.
  reader.CollectIds(body->children);
  SoapMessage m;
  // The operation is the call element's local name. Its namespace is kept but not compared with
  // the service's namespace.
  m.operation = reinterpret_cast<const char*>(call->name);
  m.ns = call->ns ? reinterpret_cast<const char*>(call->ns->href) : "";
  for (xmlNode* c = call->children; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE) m.params.emplace_back(reinterpret_cast<const char*>(c->name), reader.Read(c, 0));
  return m;
}

std::string WriteRequest(const std::string& ns, const std::string& operation, const SoapParams& params) {
  return WriteCall(ns, operation, params);
}

std::string WriteResponse(const std::string& ns, const std::string& operation, const SoapParams& results) {
  // The answer element is the operation name plus 'Response', the name the WSDL gives the output
  // message.
  return WriteCall(ns, operation + "Response", results);
}

// Only the code 'Client' is kept; any other code is written as Server.
std::string WriteFault(const std::string& code, const std::string& text) {
  return std::string("<?xml version=\"1.0\" encoding=\"utf-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kEnvelopeNs +
         "\"><SOAP-ENV:Body><SOAP-ENV:Fault><faultcode>SOAP-ENV:" + (code == "Client" ? "Client" : "Server") +
         "</faultcode><faultstring>" + Escape(text) + "</faultstring></SOAP-ENV:Fault></SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// ---- The service ---------------------------------------------------------------------------------

SoapService::SoapService(std::string name, std::string ns) : name_(std::move(name)), ns_(std::move(ns)) {}

// Types and operations keep the order they were added in, and the WSDL lists them in that order.
void SoapService::AddType(SoapTypeDef type) { types_.push_back(std::move(type)); }
void SoapService::AddOperation(SoapOperationDef op) { operations_.push_back(std::move(op)); }

// The schema's types sit in TypesNamespace() and are referred to through the prefix ns1 here,
// whereas written messages bind their type prefix ns2 to the service namespace.
std::string SoapService::Wsdl(const std::string& location) const {
  const std::string ns = Escape(ns_, true);
  std::string w = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\" "
                  "xmlns:xs=\"" + std::string(kXsdNs) + "\" xmlns:soap=\"http://schemas.xmlsoap.org/wsdl/soap/\" "
                  "xmlns:soapenc=\"" + kEncodingNs + "\" xmlns:wsdl=\"http://schemas.xmlsoap.org/wsdl/\" name=\"" +
                  name_ + "service\" targetNamespace=\"" + ns + "\" xmlns:tns=\"" + ns + "\" xmlns:ns1=\"" +
                  Escape(TypesNamespace(), true) + "\">\n";
  w += "  <types>\n    <xs:schema targetNamespace=\"" + Escape(TypesNamespace(), true) + "\" xmlns=\"" +
       Escape(TypesNamespace(), true) + "\">\n      <xs:import namespace=\"" + kEncodingNs + "\"/>\n";
  for (const auto& t : types_) {
    // A type with an item type becomes a SOAP-encoded array restriction; any other type becomes a
    // sequence of optional fields.
    if (!t.itemType.empty()) {
      w += "      <xs:complexType name=\"" + t.name + "\">\n        <xs:complexContent>\n          <xs:restriction "
           "base=\"soapenc:Array\">\n            <xs:sequence/>\n            <xs:attribute ref=\"soapenc:arrayType\" "
           "wsdl:arrayType=\"" + TypeRef(t.itemType, "xs", "ns1") + "[]\"/>\n          </xs:restriction>\n"
           "        </xs:complexContent>\n      </xs:complexType>\n";
    } else {
      w += "      <xs:complexType name=\"" + t.name + "\">\n        <xs:sequence>\n";
      for (const auto& [field, type] : t.fields)
        w += "          <xs:element name=\"" + field + "\" type=\"" + TypeRef(type, "xs", "ns1") + "\" minOccurs=\"0\"/>\n";
      w += "        </xs:sequence>\n      </xs:complexType>\n";
    }
  }
  w += "    </xs:schema>\n  </types>\n";
  for (const auto& op : operations_) {
    // Request parts are the parameters not marked out. The response lists the return value first,
    // under the name 'return', and then the out parameters.
    w += "  <message name=\"" + op.name + "Request\">\n";
    for (const auto& p : op.params)
      if (!p.out) w += "    <part name=\"" + p.name + "\" type=\"" + TypeRef(p.type, "xs", "ns1") + "\"/>\n";
    w += "  </message>\n  <message name=\"" + op.name + "Response\">\n";
    if (!op.returnType.empty()) w += "    <part name=\"return\" type=\"" + TypeRef(op.returnType, "xs", "ns1") + "\"/>\n";
    for (const auto& p : op.params)
      if (p.out) w += "    <part name=\"" + p.name + "\" type=\"" + TypeRef(p.type, "xs", "ns1") + "\"/>\n";
    w += "  </message>\n";
  }
  w += "  <portType name=\"" + name_ + "\">\n";
  for (const auto& op : operations_)
    w += "    <operation name=\"" + op.name + "\">\n      <input message=\"tns:" + op.name +
         "Request\"/>\n      <output message=\"tns:" + op.name + "Response\"/>\n    </operation>\n";
  w += "  </portType>\n  <binding name=\"" + name_ + "binding\" type=\"tns:" + name_ +
       "\">\n    <soap:binding style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>\n";
  const std::string body = "<soap:body use=\"encoded\" encodingStyle=\"" + std::string(kEncodingNs) + "\" namespace=\"" + ns + "\"/>";
  // soapAction is the namespace, '#' and the operation name, the same form SoapClient::Call sends.
  for (const auto& op : operations_)
    w += "    <operation name=\"" + op.name + "\">\n      <soap:operation soapAction=\"" + ns + "#" + op.name +
         "\" style=\"rpc\"/>\n      <input>" + body + "</input>\n      <output>" + body + "</output>\n    </operation>\n";
  w += "  </binding>\n  <service name=\"" + name_ + "service\">\n    <port name=\"" + name_ + "Port\" binding=\"tns:" +
       name_ + "binding\">\n      <soap:address location=\"" + Escape(location, true) +
       "\"/>\n    </port>\n  </service>\n</definitions>\n";
  return w;
}

// Parses a request, finds its operation by name, lets before inspect it, runs the handler, and
// answers 200 with the results. Every failure becomes a fault envelope with status 500, whether it
// comes from parsing, from before or from the handler. ESoapFault keeps its code, and other
// exceptions become Server faults.
std::pair<int, std::string> SoapService::Dispatch(const std::string& body,
                                                  const std::function<void(const SoapMessage&)>& before,
                                                  void* context) const {
  try {
    SoapMessage request = ParseMessage(body);
    const SoapOperationDef* op = nullptr;
    for (const auto& o : operations_)
      if (o.name == request.operation) op = &o;
    if (!op) throw ESoapFault("Client", "Unknown operation " + request.operation + ".");
    if (before) before(request);
    SoapCall call{request, context, {}};
    op->handler(call);
    return {200, WriteResponse(ns_, op->name, call.results)};
  } catch (const ESoapFault& f) {
    return {500, WriteFault(f.Code(), f.what())};
  } catch (const std::exception& e) {
    return {500, WriteFault("Server", e.what())};
  }
}

// ---- The client ----------------------------------------------------------------------------------

namespace {

// Collects response bytes up to a cap. overflow records that Collect stopped the transfer at the
// cap.
struct Received {
  std::string data;
  size_t limit;
  bool overflow = false;
};

size_t Collect(char* ptr, size_t size, size_t count, void* user) {
  auto* r = static_cast<Received*>(user);
  size_t n = size * count;
  // Returning less than was offered makes curl abort the transfer with a write error. The overflow
  // flag lets Call report the size instead of that error.
  if (r->data.size() + n > r->limit) {
    r->overflow = true;
    return 0;
  }
  r->data.append(ptr, n);
  return n;
}

// curl's global setup runs once per process, on whichever thread calls first.
void CurlGlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

SoapClient::SoapClient(std::string url, std::string ns, SoapClientOptions options)
    : url_(std::move(url)), ns_(std::move(ns)), options_(std::move(options)) {}

SoapMessage SoapClient::Call(const std::string& operation, const SoapParams& params) const {
  CurlGlobalInit();
  std::string body = WriteRequest(ns_, operation, params);
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("Unable to start an HTTP request.");
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "Content-Type: text/xml; charset=utf-8");
  headers = curl_slist_append(headers, ("SOAPAction: \"" + ns_ + "#" + operation + "\"").c_str());
  Received received{{}, options_.maxResponseBytes};
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  // Only http and https URLs are accepted, so curl refuses any other scheme.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // curl does not copy POSTFIELDS, so body must outlive curl_easy_perform, which it does as a
  // local of this call.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options_.timeoutMs);
  // NOSIGNAL keeps curl from using signals for its timeouts, which matters when several threads
  // make calls.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  if (!options_.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, options_.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, options_.password.c_str());
  }
  if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  // The status is read before cleanup. It stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Overflow is checked before the curl result because the aborted transfer also reports a write
  // error.
  if (received.overflow) throw std::runtime_error("The SOAP answer is too large.");
  if (rc != CURLE_OK) throw std::runtime_error(std::string("SOAP request failed: ") + curl_easy_strerror(rc) + ".");
  try {
    return ParseMessage(received.data);  // a fault raises ESoapFault with its own code
  } catch (const ESoapFault& f) {
    // A body that is not a readable answer is reported as the service's fault only with status 200
    // or 500. With any other status, such as an HTML 404 page, the status is reported instead.
    if (status == 200 || status == 500) throw;
    throw std::runtime_error("SOAP request failed with HTTP status " + std::to_string(status) + ".");
  }
}

}  // namespace rp::soap
