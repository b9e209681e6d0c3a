// SOAP envelopes: any document read as an RPC message and dispatched by a small service table
// (the command server's web service and the community client read them with the same layer). A
// message that reads is written again as a request and a response, and both must read back.
#include "fuzz/fuzz_support.h"
#include "shared/soap.h"

namespace {

using namespace rp::soap;

SoapService MakeService() {
  SoapService service("IThing", "urn:thing");
  service.AddType({"Pair", {{"Name", "xsd:string"}, {"Tag", "xsd:int"}}, {}});
  service.AddType({"PairList", {}, "Pair"});
  service.AddOperation({"Count",
                        {{"AItems", "PairList", false}, {"AFactor", "xsd:int", false}, {"ANames", "xsd:string", true}},
                        "xsd:int",
                        [](SoapCall& call) {
                          std::string names;
                          int64_t tags = 0;
                          for (const auto& i : call.request.Param("AItems").Items()) {
                            names += i.Field("Name").AsString();
                            tags += i.Field("Tag").AsInt32();
                          }
                          call.Return(SoapValue::Int(tags + call.request.Param("AFactor").AsInt32()));
                          call.Out("ANames", SoapValue::String(names));
                        }});
  service.AddOperation({"Echo",
                        {{"AText", "xsd:string", false}, {"AFlag", "xsd:boolean", false}, {"AValue", "xsd:double", false}},
                        "xsd:string",
                        [](SoapCall& call) {
                          const SoapMessage& r = call.request;
                          call.Return(SoapValue::String(r.Param("AText").AsString() + (r.Param("AFlag").AsBool() ? "1" : "0") +
                                                        std::to_string(r.Param("AValue").AsDouble())));
                        }});
  return service;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const SoapService service = MakeService();
  const std::string xml(reinterpret_cast<const char*>(data), size);

  auto [status, answer] = service.Dispatch(xml);
  if (status != 200 && status != 500) __builtin_trap();
  // The answer is always an envelope: a response or a fault.
  try {
    ParseMessage(answer);
  } catch (const ESoapFault&) {
    if (status == 200) __builtin_trap();
  }

  SoapMessage message;
  try {
    message = ParseMessage(xml);
  } catch (const ESoapFault&) {
    return 0;
  }
  for (const auto& [name, value] : message.params) {
    // Lenient reading must end in a value or a fault, never anything else.
    try {
      value.AsString();
      value.AsInt();
      value.AsDouble();
      value.AsBool();
      for (const auto& item : value.Items()) item.AsString();
    } catch (const ESoapFault&) {
    }
  }
  for (const std::string& written : {WriteRequest("urn:thing", message.operation, message.params),
                                     WriteResponse("urn:thing", message.operation, message.params)}) {
    const SoapMessage back = ParseMessage(written);
    if (back.params.size() != message.params.size()) __builtin_trap();
  }
  return 0;
}
