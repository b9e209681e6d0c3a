# The game table and shared client helpers, and the version-information component.
add_library(rp_zarntools STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unitZarnToolsBasic.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitStubFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compVtlVersionInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/chat_text.cpp
)
target_include_directories(rp_zarntools PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_zarntools PUBLIC rp_platform)

rp_add_gtest(zarntools_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/zarntools_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/version_info_test.cpp
  LIBS rp_zarntools
  LABELS unit)

add_executable(rpgames ${CMAKE_CURRENT_LIST_DIR}/tools/rpgames.cpp)
target_link_libraries(rpgames PRIVATE rp_zarntools)
rp_version_block(rpgames DESCRIPTION "Rallypoint game table tool")
add_dependencies(zarntools_tests rpgames)
