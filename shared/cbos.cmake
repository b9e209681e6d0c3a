# The cheat-blocker packet unit: cipher, envelope and payloads of the messages linkwire sends and
# kmxSentry and the testbed read. linkwire, kmxSentry and worldsim link rp_cbos.
find_package(OpenSSL REQUIRED)

add_library(rp_cbos STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unitCBOSPacketIntf.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cbos_tables.cpp
)
target_include_directories(rp_cbos PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_cbos PUBLIC rp_platform OpenSSL::Crypto)

rp_add_gtest(cbos_packet_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/cbos_packet_test.cpp
  LIBS rp_cbos
  LABELS unit)
