# Refresh of a large favorites list against delayed loopback responders; quakestat (Debian package
# qstat) is run beside it at run time when installed, as the anchor.
add_executable(favorites_refresh_bench ${CMAKE_CURRENT_LIST_DIR}/favorites_refresh_bench.cpp)
target_link_libraries(favorites_refresh_bench PRIVATE rp_client)
rp_version_block(favorites_refresh_bench DESCRIPTION "Rallypoint favorites refresh benchmark")
find_program(RP_FAVORITES_QUAKESTAT quakestat)
if(NOT RP_FAVORITES_QUAKESTAT)
  message(STATUS "favorites_refresh_bench: quakestat not found (package qstat); the anchor is skipped at run time")
endif()
