# The program's data folder and the options every program shares (--version, --data).
target_sources(rp_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/data_folder.cpp
                                   ${CMAKE_CURRENT_SOURCE_DIR}/common_options.cpp)

rp_add_gtest(rp_data_folder_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/data_folder_test.cpp
  LIBS rp_platform
  LABELS e2e)
add_dependencies(rp_data_folder_tests rp_data_folder_probe)

# A program that reports its data folder and library folders, for the tests of both modes.
add_executable(rp_data_folder_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/data_folder_probe.cpp)
target_link_libraries(rp_data_folder_probe PRIVATE rp_platform)
rp_version_block(rp_data_folder_probe DESCRIPTION "Rallypoint data folder test helper")
