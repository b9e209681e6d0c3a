# The PFF archive module: archive directory, entries, briefing texts, mission header words.
add_library(rp_pff STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unitPFFFormats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitPFFFileObject.cpp
)
target_include_directories(rp_pff PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_pff PUBLIC rp_platform)

rp_add_gtest(pff_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/pff_file_object_test.cpp
  LIBS rp_pff
  LABELS unit)
