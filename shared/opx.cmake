# The plug-in contract of commandpost: the C/C++ header of slot tables (opx_interface.h), its C++
# helpers and TBaseOpxTool, the base class modules derive from. Position independent, as modules
# are shared libraries that link it.
add_library(rp_opxtool STATIC
  ${CMAKE_CURRENT_LIST_DIR}/opx_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/opx_base_tool.cpp
)
target_include_directories(rp_opxtool PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_opxtool PUBLIC rp_platform)
set_target_properties(rp_opxtool PROPERTIES POSITION_INDEPENDENT_CODE ON)

# rp_opx_module(<target> SOURCES ...): a kmx*.so module. Only OpxInit20 is exported; the static
# libraries it links stay private to it.
function(rp_opx_module target)
  cmake_parse_arguments(OM "" "OUTPUT_DIRECTORY" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${OM_SOURCES})
  target_link_libraries(${target} PRIVATE rp_opxtool ${OM_LIBS})
  set_target_properties(${target} PROPERTIES PREFIX "" CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined)
  if(OM_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${OM_OUTPUT_DIRECTORY})
  endif()
endfunction()

rp_add_gtest(opx_interface_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/opx_interface_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/tests/opx_interface_c_layout.c
  LIBS rp_opxtool
  LABELS unit)
