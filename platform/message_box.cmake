# The message box for code inside a game, and rpmessagebox, the Qt program that shows it.
target_sources(rp_platform PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/message_box.cpp ${CMAKE_CURRENT_SOURCE_DIR}/process_list.cpp)

find_package(Qt6 COMPONENTS Widgets QUIET)
if(Qt6Widgets_FOUND)
  add_executable(rpmessagebox ${CMAKE_CURRENT_SOURCE_DIR}/tools/rpmessagebox.cpp)
  target_link_libraries(rpmessagebox PRIVATE rp_platform Qt6::Widgets)
  rp_version_block(rpmessagebox DESCRIPTION "Rallypoint message box")
  # Looked for beside the library that shows the box, so installed beside the suite's libraries.
  rp_install_plugin(rpmessagebox)
endif()
