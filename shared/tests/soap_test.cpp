// The SOAP layer: the forms of values peers send, envelopes written and read back, faults, the
// service table's dispatch and WSDL.
#include <gtest/gtest.h>
#include <libxml/tree.h>

#include "shared/soap.h"
#include "shared/xml_reader.h"

namespace rp::soap {
namespace {

// Wraps body in a SOAP 1.1 envelope with the prefixes the cases use (e, xsi, xsd, enc, and t for
// urn:test). extraNs is added inside the opening tag, so it must begin with a space.
std::string Envelope(const std::string& body, const std::string& extraNs = {}) {
  return "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\" "
         "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:enc=\"http://schemas.xmlsoap.org/soap/encoding/\" xmlns:t=\"urn:test\"" + extraNs + "><e:Body>" + body +
         "</e:Body></e:Envelope>";
}

TEST(SoapReader, ReadsTheFormsPeersSend) {
  // Typed values, untyped values, parameters in any order.
  SoapMessage m = ParseMessage(Envelope(
      "<t:Op><B xsi:type=\"xsd:boolean\">true</B><A xsi:type=\"xsd:int\">-42</A><S>caf\xc3\xa9 &amp; \xe2\x82\xac</S>"
      "<U>17</U><D xsi:type=\"xsd:double\">2.5</D><N xsi:nil=\"true\"/></t:Op>"));
  // The operation name and namespace come from the body's element t:Op, without its prefix.
  EXPECT_EQ(m.operation, "Op");
  EXPECT_EQ(m.ns, "urn:test");
  EXPECT_EQ(m.Param("A").AsInt32(), -42);
  EXPECT_TRUE(m.Param("B").AsBool());
  EXPECT_EQ(m.Param("S").AsString(), "caf\xe9 & \x80");  // UTF-8 on the wire, Windows-1252 inside
  // An untyped value is still read as an integer when asked for one.
  EXPECT_EQ(m.Param("U").AsInt32(), 17);
  EXPECT_DOUBLE_EQ(m.Param("D").AsDouble(), 2.5);
  EXPECT_EQ(m.Param("N").kind(), SoapValue::Kind::Null);
  EXPECT_EQ(m.Param("N").AsString(), "");
  // Asking for a parameter the message lacks throws a Client fault that names it.
  try {
    m.Param("Missing");
    ADD_FAILURE();
  } catch (const ESoapFault& f) {
    EXPECT_EQ(f.Code(), "Client");
    EXPECT_STREQ(f.what(), "Missing parameter Missing.");
  }

  // Arrays: typed with arrayType, untyped items of any name, structs by reference.
  const std::string forms[] = {
      "<t:Op><L xsi:type=\"enc:Array\" enc:arrayType=\"t:Pair[2]\"><item xsi:type=\"t:Pair\"><Name>a</Name><Tag>1</Tag>"
      "</item><item xsi:type=\"t:Pair\"><Tag>2</Tag><Name>b</Name></item></L></t:Op>",
      "<t:Op><L><Pair><Name>a</Name><Tag>1</Tag></Pair><Whatever><Name>b</Name><Tag>2</Tag></Whatever></L></t:Op>",
      "<t:Op><L enc:arrayType=\"t:Pair[2]\"><item href=\"#p1\"/><item href=\"#p2\"/></L></t:Op>"
      "<t:Pair id=\"p2\"><Name>b</Name><Tag xsi:type=\"xsd:int\">2</Tag></t:Pair>"
      "<t:Pair id=\"p1\"><Name>a</Name><Tag>1</Tag></t:Pair>",
      "<t:Op><L href=\"#list\"/></t:Op><x id=\"list\"><y href=\"#p1\"/><y><Name>b</Name><Tag>2</Tag></y></x>"
      "<t:Pair id=\"p1\"><Tag>1</Tag><Name>a</Name></t:Pair>",
  };
  // All four forms must give the same two items, with fields read by name whatever their order.
  // The forms are a typed array, untyped items of any element name, items given by href to
  // elements listed out of order, and a whole list given by href that mixes references and inline
  // items.
  for (const auto& body : forms) {
    SoapMessage a = ParseMessage(Envelope(body));
    auto items = a.Param("L").Items();
    ASSERT_EQ(items.size(), 2u) << body;
    EXPECT_EQ(items[0].Field("Name").AsString(), "a") << body;
    EXPECT_EQ(items[0].Field("Tag").AsInt32(), 1) << body;
    EXPECT_EQ(items[1].Field("Name").AsString(), "b") << body;
    EXPECT_EQ(items[1].Field("Tag").AsInt32(), 2) << body;
  }
}

TEST(SoapReader, RefusesWhatIsNoMessage) {
  const std::pair<std::string, std::string> cases[] = {
      {"not xml", "The request is no well-formed XML document."},
      {"<!DOCTYPE e []>" + Envelope("<t:Op/>").substr(21), "The request is no well-formed XML document."},
      {"<Envelope><Body><Op/></Body></Envelope>", "The request is no SOAP 1.1 envelope."},
      {Envelope(""), "The envelope has no body."},
      {Envelope("<t:Op><A href=\"#nowhere\"/></t:Op>"), "Unresolved reference #nowhere."},
      {Envelope("<t:Op><A href=\"#a\"/></t:Op><x id=\"a\"><y href=\"#a\"/></x>"), "The request nests values too deeply."},
      {Envelope("<t:Op><A xsi:type=\"xsd:int\">12x</A></t:Op>"), "Invalid integer \"12x\"."},
  };
  // Every refusal is a Client fault with its exact text. The DOCTYPE case uses substr(21) to drop
  // the 21-character XML declaration so the DOCTYPE comes first, and it is refused like malformed
  // XML. An element that references itself counts as too deep rather than looping.
  for (const auto& [xml, text] : cases) {
    try {
      ParseMessage(xml);
      ADD_FAILURE() << xml;
    } catch (const ESoapFault& f) {
      EXPECT_EQ(f.Code(), "Client") << xml;
      EXPECT_EQ(std::string(f.what()), text) << xml;
    }
  }
  // Each level ten references to the next: 10^8 values from a document of 2 KB, within the depth.
  std::string fanOut = "<t:Op><A href=\"#l0\"/></t:Op>";
  for (int i = 0; i < 8; ++i) {
    fanOut += "<x id=\"l" + std::to_string(i) + "\">";
    for (int r = 0; r < 10; ++r) fanOut += "<y href=\"#l" + std::to_string(i + 1) + "\"/>";
    fanOut += "</x>";
  }
  fanOut += "<x id=\"l8\">leaf</x>";
  try {
    ParseMessage(Envelope(fanOut));
    ADD_FAILURE() << "read";
  } catch (const ESoapFault& f) {
    EXPECT_EQ(f.Code(), "Client");
    EXPECT_STREQ(f.what(), "The request holds too many values.");
  }
  // Out of range for a 32-bit parameter.
  SoapMessage m = ParseMessage(Envelope("<t:Op><A>4294967296</A></t:Op>"));
  // Parsing accepts 2^32; only the 32-bit accessor refuses it, with an ESoapFault.
  EXPECT_THROW(m.Param("A").AsInt32(), ESoapFault);
}

TEST(SoapEnvelopes, WrittenValuesReadBackAndFaultsCarryTheirText) {
  SoapValue list = SoapValue::Array("Pair", "PairList");
  // The name holds markup characters, a CR LF pair and a control byte, to check escaping on write.
  list.Append(SoapValue::Struct("Pair").Add("Name", SoapValue::String("<x> & \"y\"\r\n\x01")).Add("Tag", SoapValue::Int(7)));
  SoapValue strings = SoapValue::Array("xsd:string");
  strings.Append(SoapValue::String("\xe9t\xe9"));
  // The writer names the response element Op plus Response and uses the SOAP-ENC and ns2 prefixes
  // for arrays. A default-built SoapValue is written as a null.
  std::string xml = WriteResponse("urn:test", "Op", {{"return", SoapValue::Boolean(true)}, {"L", list}, {"S", strings},
                                                     {"D", SoapValue::Double(0.25)}, {"N", SoapValue()}});
  EXPECT_NE(xml.find("<L xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"ns2:Pair[1]\"><item xsi:type=\"ns2:Pair\">"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("SOAP-ENC:arrayType=\"xsd:string[1]\""), std::string::npos);
  SoapMessage m = ParseMessage(xml);
  EXPECT_EQ(m.operation, "OpResponse");
  EXPECT_TRUE(m.Param("return").AsBool());
  auto items = m.Param("L").Items();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].TypeName(), "Pair");
  EXPECT_EQ(items[0].Field("Name").AsString(), "<x> & \"y\"\r\n?");  // no XML document may hold \x01
  EXPECT_EQ(items[0].Field("Tag").AsInt32(), 7);
  // Windows-1252 text survives the round trip through UTF-8 on the wire.
  EXPECT_EQ(m.Param("S").Items().at(0).AsString(), "\xe9t\xe9");
  EXPECT_DOUBLE_EQ(m.Param("D").AsDouble(), 0.25);
  EXPECT_EQ(m.Param("N").kind(), SoapValue::Kind::Null);

  try {
    // Parsing a fault envelope throws its code and text instead of returning a message.
    ParseMessage(WriteFault("Server", "Session is invalid."));
    ADD_FAILURE();
  } catch (const ESoapFault& f) {
    EXPECT_EQ(f.Code(), "Server");
    EXPECT_STREQ(f.what(), "Session is invalid.");
  }
}

TEST(SoapService, DispatchesByTheTableAndDescribesItInTheWsdl) {
  SoapService service("IThing", "urn:thing");
  // A type with fields is a struct; a type with only an element type, like PairList of Pair, is an
  // array.
  service.AddType({"Pair", {{"Name", "xsd:string"}, {"Tag", "xsd:int"}}, {}});
  service.AddType({"PairList", {}, "Pair"});
  // The third member of each parameter marks it as sent back to the caller: ANames is filled by
  // the handler with call.Out rather than read from the request.
  service.AddOperation({"Count",
                        {{"AItems", "PairList", false}, {"AFactor", "xsd:int", false}, {"ANames", "xsd:string", true}},
                        "xsd:int",
                        [](SoapCall& call) {
                          auto items = call.request.Param("AItems").Items();
                          std::string names;
                          for (const auto& i : items) names += i.Field("Name").AsString();
                          // Returns the item count times AFactor: 2 × 3 = 6 for the request below.
                          call.Return(SoapValue::Int(static_cast<int64_t>(items.size()) * call.request.Param("AFactor").AsInt()));
                          call.Out("ANames", SoapValue::String(names));
                        }});
  service.AddOperation({"Fail", {}, "", [](SoapCall&) { throw std::runtime_error("It broke."); }});

  SoapValue items = SoapValue::Array("Pair");
  items.Append(SoapValue::Struct("Pair").Add("Name", SoapValue::String("a")));
  items.Append(SoapValue::Struct("Pair").Add("Name", SoapValue::String("b")));
  // AFactor is sent before AItems, unlike the declared order; parameters are found by name.
  auto [status, body] = service.Dispatch(WriteRequest("urn:thing", "Count", {{"AFactor", SoapValue::Int(3)}, {"AItems", items}}));
  EXPECT_EQ(status, 200);
  SoapMessage answer = ParseMessage(body);
  EXPECT_EQ(answer.Param("return").AsInt(), 6);
  EXPECT_EQ(answer.Param("ANames").AsString(), "ab");

  auto [failStatus, fault] = service.Dispatch(WriteRequest("urn:thing", "Fail", {}));
  // An exception from a handler becomes a Server fault carrying the exception's text, with status
  // 500.
  EXPECT_EQ(failStatus, 500);
  EXPECT_NE(fault.find("<faultcode>SOAP-ENV:Server</faultcode><faultstring>It broke.</faultstring>"), std::string::npos);
  // An operation missing from the table is reported as the caller's fault, a Client fault, also
  // with status 500.
  auto [unknownStatus, unknown] = service.Dispatch(WriteRequest("urn:thing", "Nope", {}));
  EXPECT_EQ(unknownStatus, 500);
  EXPECT_NE(unknown.find("SOAP-ENV:Client"), std::string::npos);

  std::string wsdl = service.Wsdl("http://h:1/soap?a=1&b=2");
  // The document must parse as well-formed XML before its text is searched.
  xmlDocPtr doc = ReadXmlDocument(wsdl);
  ASSERT_NE(doc, nullptr) << wsdl;
  xmlFreeDoc(doc);
  // The WSDL writes schema types with the xs prefix and service types with ns1, and it escapes the
  // & in the address. It also gives Fail a response message even though Fail returns nothing.
  for (const char* part :
       {"<part name=\"AItems\" type=\"ns1:PairList\"/>", "<part name=\"return\" type=\"xs:int\"/>",
        "<part name=\"ANames\" type=\"xs:string\"/>", "wsdl:arrayType=\"ns1:Pair[]\"",
        "<soap:operation soapAction=\"urn:thing#Count\" style=\"rpc\"/>",
        "<soap:address location=\"http://h:1/soap?a=1&amp;b=2\"/>", "<message name=\"FailResponse\">"})
    EXPECT_NE(wsdl.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace rp::soap
