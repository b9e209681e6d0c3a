# The stub's per-call cost against corewire.so itself, and DecodeMessage of junk. Run by hand;
# see docs/benchmarks.md.
add_executable(linkwire_bench ${CMAKE_CURRENT_LIST_DIR}/linkwire_bench.cpp)
target_link_libraries(linkwire_bench PRIVATE rp_cbos rp_corewire_layout ${CMAKE_DL_LIBS} Threads::Threads)
add_dependencies(linkwire_bench linkwire corewire)
rp_version_block(linkwire_bench DESCRIPTION "linkwire benchmark")
