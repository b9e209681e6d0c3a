# Stats pages: rendering 10,000 score rows through templates, against EJS on node as the anchor
# (see docs/benchmarks.md). A load driver, built with the suite and run by hand.
if(TARGET pageforge_core)
  add_executable(pageforge_render_bench ${CMAKE_CURRENT_LIST_DIR}/pageforge_render_bench.cpp)
  target_link_libraries(pageforge_render_bench PRIVATE pageforge_core)
  target_compile_definitions(pageforge_render_bench PRIVATE RP_BENCH_EJS_DIR="${CMAKE_CURRENT_LIST_DIR}/ejs")
  if(TARGET statsgen)
    add_dependencies(pageforge_render_bench statsgen)
  endif()
  rp_version_block(pageforge_render_bench DESCRIPTION "Rallypoint template render benchmark")
endif()
