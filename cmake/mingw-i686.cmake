# Toolchain of the Windows sub-build (windows/): 32-bit Windows programs and libraries made with
# MinGW-w64, run under Wine. The games are 32-bit, so everything that loads into them is too.
set(RP_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_SYSTEM_PROCESSOR i686)
