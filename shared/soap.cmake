# rp_soap: the suite's SOAP 1.1 layer (RPC style, SOAP encoding): values, envelopes and faults on
# libxml2, a service table that drives dispatch and the WSDL, and a client on libcurl. The command
# server's web service and the community client use it.
add_library(rp_soap STATIC ${CMAKE_CURRENT_LIST_DIR}/soap.cpp)
target_include_directories(rp_soap PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_soap PUBLIC rp_platform rp_xml LibXml2::LibXml2 CURL::libcurl)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/soap_test.cpp)
  rp_add_gtest(soap_tests
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/soap_test.cpp
    LIBS rp_soap
    LABELS unit)
endif()
