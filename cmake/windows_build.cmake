# The Windows sub-build (windows/), made with MinGW as external projects (scripts/install-deps
# installs the compilers):
#   rp_windows     32-bit (i686-w64-mingw32): the programs and libraries the games load and run
#                  beside; outputs in RP_WINDOWS_BIN_DIR (build/windows/bin)
#   rp_windows64   64-bit (x86_64-w64-mingw32): the same for 64-bit Wine, in build/windows/bin64,
#                  for machines that cannot run 32-bit programs
# Tests read the folders from the environment, RALLYPOINT_WINDOWS_BIN and RALLYPOINT_WINDOWS_BIN64
# (platform/testing/test_main.cpp); a test that runs a Windows output depends on both through
# rp_needs_windows(<test target>).
option(RALLYPOINT_WINDOWS "Build the Windows programs under windows/ with MinGW" ON)
set(RP_WINDOWS_BIN_DIR ${CMAKE_BINARY_DIR}/windows/bin)
set(RP_WINDOWS_BIN64_DIR ${CMAKE_BINARY_DIR}/windows/bin64)

function(rp_windows_subbuild target arch bin)
  find_program(RP_MINGW_CXX_${arch} ${arch}-w64-mingw32-g++-posix)
  find_program(RP_MINGW_WINDRES_${arch} ${arch}-w64-mingw32-windres)
  if(NOT RP_MINGW_CXX_${arch} OR NOT RP_MINGW_WINDRES_${arch})
    message(WARNING "${arch}-w64-mingw32-g++-posix (or windres) not found: the ${arch} Windows programs "
                    "under windows/ are not built and the tests labelled wine will fail; "
                    "scripts/install-deps installs the MinGW compilers")
    return()
  endif()
  include(ExternalProject)
  ExternalProject_Add(${target}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/windows
    BINARY_DIR ${CMAKE_BINARY_DIR}/windows/build-${arch}
    PREFIX ${CMAKE_BINARY_DIR}/windows/ep-${arch}
    CMAKE_GENERATOR ${CMAKE_GENERATOR}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-${arch}.cmake
      -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
      -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
      -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
      -DRP_SOURCE_DIR=${PROJECT_SOURCE_DIR}
      -DRP_WINDOWS_ARCH=${arch}
      -DRP_WINDOWS_BIN=${bin}
      -DRP_SUITE_BIN=${CMAKE_BINARY_DIR}/bin
      -DRP_VERSION=${PROJECT_VERSION}
    # Its own build decides what is out of date, so it runs on every build of the suite; one job,
    # as it is one job of the outer build.
    BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --parallel 1
    BUILD_ALWAYS TRUE
    INSTALL_COMMAND "")
endfunction()

if(RALLYPOINT_WINDOWS)
  rp_windows_subbuild(rp_windows i686 ${RP_WINDOWS_BIN_DIR})
  rp_windows_subbuild(rp_windows64 x86_64 ${RP_WINDOWS_BIN64_DIR})
endif()

# rp_needs_windows(<target>): builds the Windows programs before <target>.
function(rp_needs_windows target)
  foreach(sub rp_windows rp_windows64)
    if(TARGET ${sub})
      add_dependencies(${target} ${sub})
    endif()
  endforeach()
endfunction()

# The Wine desktop helper is installed beside the suite's libraries, where the programs look for it.
install(FILES ${CMAKE_BINARY_DIR}/bin/rpwinehelper.exe ${CMAKE_BINARY_DIR}/bin/rpwinehelper64.exe
        DESTINATION ${RP_INSTALL_LIBDIR} OPTIONAL)
