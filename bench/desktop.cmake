# Desktop bus: posting, broadcasting and window queries (Google Benchmark, run by hand).
if(benchmark_FOUND)
  add_executable(desktop_bench ${CMAKE_CURRENT_LIST_DIR}/desktop_bench.cpp)
  target_link_libraries(desktop_bench PRIVATE rp_platform benchmark::benchmark)
  rp_version_block(desktop_bench DESCRIPTION "Rallypoint desktop benchmark")
endif()
