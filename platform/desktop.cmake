# Desktop, keys, processes, process memory, libraries, folder watching, shell and sounds.
set(RP_DESKTOP_SOURCES desktop.cpp keys.cpp sendkeys.cpp)
foreach(src process.cpp process_memory.cpp library.cpp folder_watch.cpp shell.cpp sound.cpp)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    list(APPEND RP_DESKTOP_SOURCES ${src})
  endif()
endforeach()
list(TRANSFORM RP_DESKTOP_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
target_sources(rp_platform PRIVATE ${RP_DESKTOP_SOURCES})

# Tests: a helper program owning a window and memory, and the tests that drive it.
add_executable(rp_desk_helper ${CMAKE_CURRENT_SOURCE_DIR}/tests/desk_helper.cpp)
target_link_libraries(rp_desk_helper PRIVATE rp_platform)
rp_version_block(rp_desk_helper DESCRIPTION "Rallypoint desktop test helper")

rp_add_gtest(rp_desktop_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop_test.cpp
  LIBS rp_platform
  LABELS e2e)
add_dependencies(rp_desktop_tests rp_desk_helper)
