# Helpers every deliverable uses.
#
# rp_version_block(<target> DESCRIPTION <text> [VERSION <a.b.c.d>])
#   Gives a program or library its version block: the StringFileInfo texts and the translation
#   040904E4, in the ELF section ".rpversion", written at build time from the project version, or
#   from VERSION for a binary that carries a version of its own (the network stub).
#
# rp_add_gtest(<name> SOURCES <files...> LIBS <libs...> [LABELS unit|e2e|gui|wine ...])
#   A GoogleTest executable registered with CTest, test by test (label wine: the whole program as
#   one test, so its cases share one Wine prefix and X display, and the Windows build comes first). Each test process gets its own
#   RALLYPOINT_HOME and RALLYPOINT_RUNTIME_DIR, and finds the built programs in RALLYPOINT_BIN and the
#   sources in RALLYPOINT_SOURCE (see platform/testing/test_main.cpp). Tests labelled gui run with
#   QT_QPA_PLATFORM=offscreen: no display needed.
#
# Installing (see docs/install.md). Only what a deliverable names is installed; the testbed, tests,
# fixtures and benchmarks never are.
# rp_install_program(<target> [NO_MANPAGE])
#   The program goes to bin/, finds the suite's libraries in lib/rallypoint/ without LD_LIBRARY_PATH,
#   and gets a manual page made from its --help and --version by help2man at build time.
# rp_install_plugin(<target>)
#   A shared library or plug-in of the suite, or a helper program its libraries start from their own
#   folder (rpmessagebox): lib/rallypoint/.
# rp_install_data(<program> FILES <files...>)
#   Read-only defaults of a program: share/rallypoint/<program>/, copied into the program's data
#   folder on its first start (platform/data_folder.h). Generated files may be named too.
# rp_install_desktop(<file.desktop.in> [ICON <name.svg>] [MIME <file.xml>])
#   A desktop entry for share/applications (@RP_BINDIR@ becomes the installed bin folder), an
#   icon for the hicolor theme (scalable, and PNG sizes when rsvg-convert is there) and a MIME type.
#   Scheme handlers are desktop entries with "MimeType=x-scheme-handler/<scheme>;"; the package's
#   scripts run update-desktop-database.
# rp_install_configured(<file.in> <destination>)
#   A text file installed below the prefix with @RP_BINDIR@ replaced at install time (service units).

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
  set_property(TARGET ${target} PROPERTY RP_DESCRIPTION "${RV_DESCRIPTION}")
endfunction()

# Sanitizer builds (RALLYPOINT_SANITIZE) build and run the servers' and libraries' tests only,
# behind the target rp_sanitizer_tests: windows and test worlds would cost CI time without reading
# anything from strangers. Under ThreadSanitizer the set is narrower: the tests with threads.
set(RP_SANITIZER_TESTS
    "^(parley|command|corewire|rp_desktop_tests|rp_platform|platform_base|client_tests|pff_tests|zarntools_tests|kmxWarboard|rallydesk_tests|fuzz_)")
set(RP_THREAD_SANITIZER_TESTS "^(parley|command|corewire|rp_desktop_tests|rp_platform|platform_base)")
if(RALLYPOINT_SANITIZE)
  add_custom_target(rp_sanitizer_tests)
endif()

function(rp_add_gtest name)
  cmake_parse_arguments(RT "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  set(skipped FALSE)
  if(RALLYPOINT_SANITIZE MATCHES "thread")
    set(wanted "${RP_THREAD_SANITIZER_TESTS}")
  else()
    set(wanted "${RP_SANITIZER_TESTS}")
  endif()
  if(RALLYPOINT_SANITIZE AND NOT RALLYPOINT_FUZZ AND NOT name MATCHES "${wanted}")
    set(skipped TRUE)
  endif()
  if(NOT RT_LABELS)
    set(RT_LABELS unit)
  endif()
  list(LENGTH RT_LABELS n_labels)
  if(n_labels GREATER 1)
    message(FATAL_ERROR "rp_add_gtest(${name}): one label per test executable")
  endif()
  if(skipped)
    add_executable(${name} EXCLUDE_FROM_ALL ${RT_SOURCES})
  else()
    add_executable(${name} ${RT_SOURCES})
  endif()
  target_link_libraries(${name} PRIVATE ${RT_LIBS} rp_test_main GTest::gtest GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(skipped)
    return()
  endif()
  if(TARGET rp_sanitizer_tests)
    add_dependencies(rp_sanitizer_tests ${name})
  endif()
  if(RT_LABELS STREQUAL "wine")
    # One Wine prefix and one X display per test program: its cases share them, so the program is
    # one CTest test instead of one process per case.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS wine)
    rp_needs_windows(${name})
    return()
  endif()
  set(env_props)
  if(RT_LABELS STREQUAL "gui")
    set(env_props ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  gtest_discover_tests(${name}
    PROPERTIES LABELS "${RT_LABELS}" ${env_props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# --- Installing -----------------------------------------------------------------------------------

include(GNUInstallDirs)
# Fixed below the prefix: the programs find these folders from their own path (../lib/rallypoint,
# ../share/rallypoint), whatever the distribution's multiarch library folder is.
set(RP_INSTALL_BINDIR bin)
set(RP_INSTALL_LIBDIR lib/rallypoint)
set(RP_INSTALL_DATADIR share/rallypoint)
set(RP_INSTALL_DOCDIR share/doc/rallypoint)
find_program(RP_HELP2MAN help2man)
find_program(RP_RSVG_CONVERT rsvg-convert)
if(NOT RP_HELP2MAN)
  message(STATUS "help2man not found: no manual pages (scripts/install-deps installs it)")
endif()

# Installing a target twice is harmless (packaging/ names programs whose desktop entries it installs).
function(rp_install_once target result)
  get_property(done TARGET ${target} PROPERTY RP_INSTALLED)
  set_property(TARGET ${target} PROPERTY RP_INSTALLED TRUE)
  set(${result} "${done}" PARENT_SCOPE)
endfunction()

function(rp_install_program target)
  cmake_parse_arguments(RI "NO_MANPAGE" "" "" ${ARGN})
  rp_install_once(${target} done)
  if(done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/../${RP_INSTALL_LIBDIR}")
  install(TARGETS ${target} RUNTIME DESTINATION ${RP_INSTALL_BINDIR})
  if(RI_NO_MANPAGE OR NOT RP_HELP2MAN)
    return()
  endif()
  get_target_property(description ${target} RP_DESCRIPTION)
  if(NOT description)
    set(description "${target}")
  endif()
  # Named as the installed program; it runs in a scratch home, so making the page never touches
  # the builder's files.
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${name}.1)
  set(scratch ${CMAKE_BINARY_DIR}/man/home-${name})
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${scratch}
    COMMAND ${CMAKE_COMMAND} -E env HOME=${scratch} RALLYPOINT_HOME=${scratch} RALLYPOINT_RUNTIME_DIR=${scratch}
            XDG_DATA_HOME=${scratch} --unset=DISPLAY --unset=WAYLAND_DISPLAY
            ${RP_HELP2MAN} --no-info --no-discard-stderr --section=1 --source=Rallypoint
            "--name=${description}" --output=${page} $<TARGET_FILE:${target}>
    COMMAND gzip -n -9 -f ${page}
    DEPENDS ${target}
    COMMENT "Manual page of ${name}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

function(rp_install_plugin target)
  rp_install_once(${target} done)
  if(done)
    return()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${target} LIBRARY DESTINATION ${RP_INSTALL_LIBDIR} RUNTIME DESTINATION ${RP_INSTALL_LIBDIR})
endfunction()

function(rp_install_data program)
  cmake_parse_arguments(RD "" "" "FILES" ${ARGN})
  install(FILES ${RD_FILES} DESTINATION ${RP_INSTALL_DATADIR}/${program})
endfunction()

# A text file with @RP_BINDIR@ in it, made at install time so it names the prefix the suite is
# installed to (a package's /usr as well as the configured prefix).
function(rp_install_configured src destination)
  get_filename_component(src ${src} ABSOLUTE)
  get_filename_component(name ${src} NAME)
  string(REGEX REPLACE "\\.in$" "" name "${name}")
  set(out ${CMAKE_BINARY_DIR}/configured/${name})
  install(CODE "
    set(RP_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${RP_INSTALL_BINDIR}\")
    configure_file(\"${src}\" \"${out}\" @ONLY)
    file(INSTALL \"${out}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${destination}\")")
endfunction()

function(rp_install_desktop entry)
  cmake_parse_arguments(RD "" "ICON;MIME" "" ${ARGN})
  rp_install_configured(${entry} ${CMAKE_INSTALL_DATADIR}/applications)
  if(RD_MIME)
    install(FILES ${RD_MIME} DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  endif()
  if(NOT RD_ICON)
    return()
  endif()
  get_filename_component(RD_ICON ${RD_ICON} ABSOLUTE)
  get_filename_component(icon ${RD_ICON} NAME_WE)
  if(TARGET ${icon}_icons)
    return()  # several entries may share one icon
  endif()
  install(FILES ${RD_ICON} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${icon}.svg)
  set(pngs)
  if(RP_RSVG_CONVERT)
    foreach(size 16 32 48 64 128 256)
      set(png ${CMAKE_BINARY_DIR}/icons/${size}x${size}/${icon}.png)
      add_custom_command(
        OUTPUT ${png}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
        COMMAND ${RP_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${RD_ICON}
        DEPENDS ${RD_ICON}
        VERBATIM)
      list(APPEND pngs ${png})
      install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
    endforeach()
  endif()
  add_custom_target(${icon}_icons ALL DEPENDS ${pngs})
endfunction()
