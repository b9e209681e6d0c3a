# shared_ui: the small Qt library of widgets several programs share (TVtlSearchEdit, ...).
# AUTOMOC/AUTOUIC are on for this target only.
find_package(Qt6 REQUIRED COMPONENTS Widgets Test)

add_library(shared_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/compVtlSearchEdit.h
  ${CMAKE_CURRENT_LIST_DIR}/ui/compVtlSearchEdit.cpp
)
target_include_directories(shared_ui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(shared_ui PUBLIC rp_platform_qt Qt6::Widgets)
set_target_properties(shared_ui PROPERTIES AUTOMOC ON AUTOUIC ON)

rp_add_gtest(shared_ui_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/search_edit_test.cpp
  LIBS shared_ui Qt6::Test
  LABELS gui)
