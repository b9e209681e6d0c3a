# Load driver for the command server: N concurrent sessions doing login and cmdNoOp round trips
# against a real commandpost process on loopback. Run by hand; see docs/benchmarks.md.
add_executable(commandpost_load ${CMAKE_CURRENT_LIST_DIR}/commandpost_load.cpp)
target_link_libraries(commandpost_load PRIVATE rp_commandclient commandpost_core)
rp_version_block(commandpost_load DESCRIPTION "Command server load driver")
