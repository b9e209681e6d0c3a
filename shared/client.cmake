# The client's shared units: status queries, the cheat-blocker query, GLB server lists, the page
# builder, and the XML document wrapper and HTTP GET under them. rallydesk and linkgate link rp_client.
find_package(LibXml2 REQUIRED)
find_package(LibXslt REQUIRED)
find_package(CURL REQUIRED)

# The suite's one XML parser setup (see xml_reader.h).
add_library(rp_xml STATIC ${CMAKE_CURRENT_LIST_DIR}/xml_reader.cpp)
target_include_directories(rp_xml PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_xml PUBLIC rp_platform LibXml2::LibXml2)

add_library(rp_client STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unitZarn2Tools.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xml_document.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_get.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitCheatBlockerQuery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitGridmoorGLB.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitZarn2PageBuilder.cpp
)
target_include_directories(rp_client PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_client PUBLIC rp_zarntools rp_platform rp_xml LibXml2::LibXml2 LibXslt::LibXslt CURL::libcurl)

if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/tests/client_tests.cmake)
  include(${CMAKE_CURRENT_LIST_DIR}/tests/client_tests.cmake)
endif()
