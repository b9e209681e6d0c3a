#pragma once
// A small SOAP 1.1 layer, RPC style with SOAP encoding, on libxml2 (reading) and libcurl (the
// client side): values (string, int, double, boolean, struct, array), envelopes, faults, a service
// table that drives both the dispatch of requests and the WSDL 1.1 description, and a client.
//
// Texts are Windows-1252 inside the suite and UTF-8 on the wire; the layer converts both ways.
// Reading is lenient, as peers differ: values with or without xsi:type, array items of any name,
// arrays without arrayType, multi-reference values (href="#id" to an element with that id),
// parameters found by their local name in any order. Documents with a DTD are refused.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace rp::soap {

inline constexpr const char* kEnvelopeNs = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr const char* kEncodingNs = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr const char* kXsdNs = "http://www.w3.org/2001/XMLSchema";
inline constexpr const char* kXsiNs = "http://www.w3.org/2001/XMLSchema-instance";

// A fault: code "Client" (the request is at fault) or "Server", and its text.
class ESoapFault : public std::runtime_error {
 public:
  ESoapFault(std::string code, const std::string& text) : std::runtime_error(text), code_(std::move(code)) {}
  const std::string& Code() const { return code_; }

 private:
  std::string code_;
};

// One value. Struct fields keep their order; a struct read without type information also serves
// as an array of its field values.
class SoapValue {
 public:
  enum class Kind { Null, String, Int, Double, Boolean, Struct, Array };

  SoapValue() = default;
  static SoapValue String(std::string text);
  static SoapValue Int(int64_t value);
  static SoapValue Double(double value);
  static SoapValue Boolean(bool value);
  // typeName: the schema type of the struct ("TOPXNamedValue"), in the service's namespace.
  static SoapValue Struct(std::string typeName = {});
  // itemType: the items' schema type, "xsd:string" or a struct type name of the service.
  static SoapValue Array(std::string itemType, std::string typeName = {});

  Kind kind() const { return kind_; }
  const std::string& TypeName() const { return typeName_; }
  const std::string& ItemType() const { return itemType_; }

  // Struct building; returns *this for chaining.
  SoapValue& Add(const std::string& name, SoapValue value);
  // Array building.
  SoapValue& Append(SoapValue value);

  // Lenient reading: texts convert to numbers ("Client" fault when they do not), a missing value
  // (Null) reads as empty, 0 or false.
  std::string AsString() const;
  int64_t AsInt() const;
  int32_t AsInt32() const;  // "Client" fault when out of range
  double AsDouble() const;
  bool AsBool() const;
  // A struct's field by name (first match); a Null value when there is none.
  const SoapValue& Field(const std::string& name) const;
  const std::vector<std::pair<std::string, SoapValue>>& Fields() const { return fields_; }
  // An array's items, or a struct's field values in order.
  std::vector<SoapValue> Items() const;

 private:
  Kind kind_ = Kind::Null;
  std::string text_;  // String, and the text of untyped leaves
  int64_t integer_ = 0;
  double number_ = 0;
  bool boolean_ = false;
  std::string typeName_, itemType_;
  std::vector<std::pair<std::string, SoapValue>> fields_;
  std::vector<SoapValue> items_;
};

using SoapParams = std::vector<std::pair<std::string, SoapValue>>;

// A parsed RPC message: the operation (the Body's first element, local name) and its parameters.
struct SoapMessage {
  std::string operation;
  std::string ns;  // the operation element's namespace
  SoapParams params;
  // A parameter by its local name; "Client" fault "Missing parameter NAME." when absent.
  const SoapValue& Param(const std::string& name) const;
  bool Has(const std::string& name) const;
};

// Parses an envelope. A fault in the body raises ESoapFault with its code and text; anything that
// is no SOAP 1.1 RPC message raises ESoapFault("Client", ...).
SoapMessage ParseMessage(const std::string& xml);

// Envelopes, UTF-8, with the namespace declarations the values need; struct and array types are
// written in the namespace `ns`.
std::string WriteRequest(const std::string& ns, const std::string& operation, const SoapParams& params);
std::string WriteResponse(const std::string& ns, const std::string& operation, const SoapParams& results);
std::string WriteFault(const std::string& code, const std::string& text);

// ---- The server side -------------------------------------------------------------------------------

// A type of the service's schema: a struct with typed fields, or an array of one item type.
struct SoapTypeDef {
  std::string name;
  std::vector<std::pair<std::string, std::string>> fields;  // struct: name, type ("xsd:int", "TOPXMap")
  std::string itemType;  // array: the item type
};

struct SoapParamDef {
  std::string name;
  std::string type;  // "xsd:int", "xsd:string", "xsd:boolean", "xsd:double" or a type of the service
  bool out = false;
};

struct SoapCall {
  const SoapMessage& request;
  void* context;  // what Dispatch was given
  SoapParams results;  // "return" first when the operation has one, then the out parameters
  void Return(SoapValue v) { results.insert(results.begin(), {"return", std::move(v)}); }
  void Out(const std::string& name, SoapValue v) { results.emplace_back(name, std::move(v)); }
};

struct SoapOperationDef {
  std::string name;
  std::vector<SoapParamDef> params;
  std::string returnType;  // empty: none
  std::function<void(SoapCall&)> handler;
};

// One service: its name ("ICommandPost"), namespace, types and operations, in order.
class SoapService {
 public:
  SoapService(std::string name, std::string ns);
  const std::string& Name() const { return name_; }
  const std::string& Namespace() const { return ns_; }
  // The schema types share the service's namespace.
  std::string TypesNamespace() const { return ns_; }
  void AddType(SoapTypeDef type);
  void AddOperation(SoapOperationDef op);
  const std::vector<SoapOperationDef>& Operations() const { return operations_; }

  // The WSDL 1.1 description with the given endpoint address.
  std::string Wsdl(const std::string& location) const;
  // Answers one request: HTTP status (200, or 500 with a fault) and the envelope. `before` runs
  // after parsing and before the operation (it may throw ESoapFault).
  std::pair<int, std::string> Dispatch(const std::string& body,
                                       const std::function<void(const SoapMessage&)>& before = {},
                                       void* context = nullptr) const;

 private:
  std::string name_, ns_;
  std::vector<SoapTypeDef> types_;
  std::vector<SoapOperationDef> operations_;
};

// ---- The client side -------------------------------------------------------------------------------

struct SoapClientOptions {
  long connectTimeoutMs = 5000;
  long timeoutMs = 30000;
  size_t maxResponseBytes = 8 * 1024 * 1024;
  std::string user, password;  // Basic credentials, when set
  std::string caFile;          // for https with a certificate of its own
};

class SoapClient {
 public:
  SoapClient(std::string url, std::string ns, SoapClientOptions options = {});
  // Posts one call (SOAPAction ns + "#" + operation) and returns the response's values by name.
  // A fault raises ESoapFault; a transport failure or an answer that is no envelope raises
  // std::runtime_error with the reason.
  SoapMessage Call(const std::string& operation, const SoapParams& params) const;

 private:
  std::string url_, ns_;
  SoapClientOptions options_;
};

}  // namespace rp::soap
