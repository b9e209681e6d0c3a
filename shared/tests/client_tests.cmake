# Tests of the client's shared units (included from shared/client.cmake).
find_package(PkgConfig REQUIRED)
if(NOT TARGET PkgConfig::RP_CLIENT_HTTPLIB)
  pkg_check_modules(RP_CLIENT_HTTPLIB REQUIRED IMPORTED_TARGET GLOBAL cpp-httplib)
endif()

rp_add_gtest(client_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/client_query_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/client_cheatblocker_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/client_glb_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/client_pages_test.cpp
  LIBS rp_client PkgConfig::RP_CLIENT_HTTPLIB
  LABELS unit)
# The shipped stylesheet is read from the source tree.
target_compile_definitions(client_tests PRIVATE RP_CLIENT_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
