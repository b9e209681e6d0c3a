# Chat fan-out: lines per second to 10, 100 and 500 users in one channel, and the time until one
# line reaches every user; ngIRCd runs through the same pattern as the anchor when installed.
# A load driver, built with the suite and run by hand (see docs/benchmarks.md).
if(TARGET parley_core)
  find_program(RP_NGIRCD ngircd PATHS /usr/sbin /usr/local/sbin)
  add_executable(parley_fanout_bench ${CMAKE_CURRENT_LIST_DIR}/parley_fanout_bench.cpp)
  target_link_libraries(parley_fanout_bench PRIVATE parley_core)
  if(RP_NGIRCD)
    target_compile_definitions(parley_fanout_bench PRIVATE RP_NGIRCD_PATH="${RP_NGIRCD}")
  endif()
  add_dependencies(parley_fanout_bench parley)
  rp_version_block(parley_fanout_bench DESCRIPTION "Rallypoint chat fan-out benchmark")
endif()
