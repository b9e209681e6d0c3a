# PFF archives: packlister extraction against cp, and listing a large directory. A load driver,
# built with the suite and run by hand (see docs/benchmarks.md).
if(TARGET packlister)
  add_executable(pff_extract_bench ${CMAKE_CURRENT_LIST_DIR}/pff_extract_bench.cpp)
  target_link_libraries(pff_extract_bench PRIVATE rp_pff)
  add_dependencies(pff_extract_bench packlister)
  rp_version_block(pff_extract_bench DESCRIPTION "Rallypoint PFF extraction benchmark")
endif()
