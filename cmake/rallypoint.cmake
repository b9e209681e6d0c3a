# Helpers every deliverable uses.
#
# rp_version_block(<target> DESCRIPTION <text> [VERSION <a.b.c.d>])
#   Gives a program or library its version block: the StringFileInfo texts and the translation
#   040904E4, in the ELF section ".rpversion", written at build time from the project version, or
#   from VERSION for a binary that carries a version of its own (the network stub).
#
# rp_add_gtest(<name> SOURCES <files...> LIBS <libs...> [LABELS unit|e2e|gui ...])
#   A GoogleTest executable registered with CTest, test by test. Each test process gets its own
#   RALLYPOINT_HOME and RALLYPOINT_RUNTIME_DIR, and finds the built programs in RALLYPOINT_BIN and the
#   sources in RALLYPOINT_SOURCE (see platform/testing/test_main.cpp). Tests labelled gui run with
#   QT_QPA_PLATFORM=offscreen: no display needed.

set(RP_COMPANY "Rallypoint")
set(RP_PRODUCT "Rallypoint")
set(RP_COPYRIGHT "Copyright (c) Rallypoint developers")

function(rp_version_block target)
  cmake_parse_arguments(RV "" "DESCRIPTION;VERSION" "" ${ARGN})
  if(NOT RV_DESCRIPTION)
    set(RV_DESCRIPTION "${target}")
  endif()
  if(NOT RV_VERSION)
    set(RV_VERSION ${PROJECT_VERSION})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_block.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND rp_mkversion
            --out ${out}
            --version ${RV_VERSION}
            "--set=CompanyName=${RP_COMPANY}"
            "--set=FileDescription=${RV_DESCRIPTION}"
            "--set=InternalName=${target}"
            "--set=OriginalFilename=$<TARGET_FILE_NAME:${target}>"
            "--set=ProductName=${RP_PRODUCT}"
            "--set=LegalCopyright=${RP_COPYRIGHT}"
    DEPENDS rp_mkversion
    COMMENT "Version block for ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

function(rp_add_gtest name)
  cmake_parse_arguments(RT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT RT_LABELS)
    set(RT_LABELS unit)
  endif()
  list(LENGTH RT_LABELS n_labels)
  if(n_labels GREATER 1)
    message(FATAL_ERROR "rp_add_gtest(${name}): one label per test executable")
  endif()
  add_executable(${name} ${RT_SOURCES})
  target_link_libraries(${name} PRIVATE ${RT_LIBS} rp_test_main GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  set(env_props)
  if(RT_LABELS STREQUAL "gui")
    set(env_props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${RT_LABELS}" ${env_props}
    DISCOVERY_TIMEOUT 60)
endfunction()
