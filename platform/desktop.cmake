# Desktop, keys, processes, process memory, libraries, folder watching, shell and sounds.
set(RP_DESKTOP_SOURCES desktop.cpp keys.cpp sendkeys.cpp process.cpp process_memory.cpp library.cpp
    folder_watch.cpp shell.cpp sound.cpp mouse.cpp wine_prefix.cpp wine_desktop.cpp x11_display.cpp)
list(TRANSFORM RP_DESKTOP_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
target_sources(rp_platform PRIVATE ${RP_DESKTOP_SOURCES})
# The Wine backend works on the X display: libX11 and XTest (libx11-dev, libxtst-dev).
find_package(X11 REQUIRED)
if(NOT X11_XTest_FOUND)
  message(FATAL_ERROR "libXtst not found: scripts/install-deps installs libxtst-dev")
endif()
target_link_libraries(rp_platform PUBLIC X11::X11 X11::Xtst)

# Tests: a helper program owning a window and memory, and the tests that drive it.
add_executable(rp_desk_helper ${CMAKE_CURRENT_SOURCE_DIR}/tests/desk_helper.cpp)
target_link_libraries(rp_desk_helper PRIVATE rp_platform)
rp_version_block(rp_desk_helper DESCRIPTION "Rallypoint desktop test helper")

rp_add_gtest(rp_desktop_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop_test.cpp
  LIBS rp_platform
  LABELS e2e)
add_dependencies(rp_desktop_tests rp_desk_helper)

add_library(rp_test_plugin MODULE ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_plugin.cpp)
set_target_properties(rp_test_plugin PROPERTIES PREFIX "")
rp_version_block(rp_test_plugin DESCRIPTION "Rallypoint library-loading test fixture")

rp_add_gtest(rp_platform_keys_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/keys_test.cpp
  LIBS rp_platform
  LABELS unit)

rp_add_gtest(rp_platform_services_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform_services_test.cpp
  LIBS rp_platform
  LABELS e2e)
add_dependencies(rp_platform_services_tests rp_test_plugin)

# rpdesk: what the layer sees, for people and tests.
add_executable(rpdesk ${CMAKE_CURRENT_SOURCE_DIR}/tools/rpdesk.cpp)
target_link_libraries(rpdesk PRIVATE rp_platform)
rp_version_block(rpdesk DESCRIPTION "Rallypoint desktop tool")

rp_add_gtest(rp_rpdesk_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/rpdesk_test.cpp
  LIBS rp_platform
  LABELS e2e)
add_dependencies(rp_rpdesk_tests rpdesk)

# The queue under a Qt event loop, when Qt is installed.
find_package(Qt6 COMPONENTS Core QUIET)
if(Qt6Core_FOUND)
  rp_add_gtest(rp_desktop_qt_tests
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/desktop_qt_test.cpp
    LIBS rp_platform Qt6::Core
    LABELS unit)
endif()

# The Windows build, the suite's Wine prefix and the Wine desktop backend against the Windows
# stand-in game (label wine: one X display and prefix for the whole program).
rp_add_gtest(rp_wine_desktop_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine_setup_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/wine_desktop_test.cpp
  LIBS rp_platform
  LABELS wine)
