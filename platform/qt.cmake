# rp_platform_qt: the only Qt code the programs share. Windows-1252 <-> QString, the dispatcher to
# the GUI thread, the desktop-queue pump and window registration, the standard boxes and the
# "Translucent" rule. AUTOMOC is on for this target only; *_core libraries never link it.
find_package(Qt6 REQUIRED COMPONENTS Widgets)

add_library(rp_platform_qt STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/qt_text.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/gui_dispatcher.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/desktop_window.h
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/desktop_window.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/dialogs.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/qt/translucent.cpp
)
target_include_directories(rp_platform_qt PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_platform_qt PUBLIC rp_platform Qt6::Widgets)
set_target_properties(rp_platform_qt PROPERTIES AUTOMOC ON)

rp_add_gtest(rp_platform_qt_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/platform_qt_test.cpp
  LIBS rp_platform_qt
  LABELS gui)

# rp_grab: the screen of an X display as a PNG, for scripts/screenshot.
add_executable(rp_grab ${CMAKE_CURRENT_SOURCE_DIR}/tools/rp_grab.cpp)
target_link_libraries(rp_grab PRIVATE Qt6::Gui)
set_target_properties(rp_grab PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
