# Reloading 2000 favourites into the window offscreen, beside the store's ReadList of the same file.
# Run by hand; see docs/benchmarks.md.
if(TARGET rallydesk_ui)
  add_executable(rallydesk_reload_bench ${CMAKE_CURRENT_LIST_DIR}/rallydesk_reload_bench.cpp)
  target_link_libraries(rallydesk_reload_bench PRIVATE rallydesk_ui)
  rp_version_block(rallydesk_reload_bench DESCRIPTION "Rallypoint window reload benchmark")
endif()
