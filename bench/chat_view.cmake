# The chat view: lines appended per second, the longest event-loop stall and memory after many
# lines, with a QTextBrowser on the same lines as the anchor. Run by hand (docs/benchmarks.md).
if(TARGET parley_ui)
  add_executable(chat_view_bench ${CMAKE_CURRENT_LIST_DIR}/chat_view_bench.cpp)
  target_link_libraries(chat_view_bench PRIVATE parley_ui)
  rp_version_block(chat_view_bench DESCRIPTION "Rallypoint chat view benchmark")
endif()
