# The command protocol's records and exact-length socket routines, shared by commandpost and its
# clients.
add_library(rp_commandtypes STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unitCommandTypes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitSocketTools.cpp
)
target_include_directories(rp_commandtypes PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_commandtypes PUBLIC rp_platform)

rp_add_gtest(command_types_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/command_types_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/command_socket_tools_test.cpp
  LIBS rp_commandtypes
  LABELS unit)
