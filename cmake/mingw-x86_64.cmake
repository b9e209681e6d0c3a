# Toolchain of the 64-bit Windows sub-build (windows/ again): the same programs for 64-bit Wine, for
# machines that cannot run 32-bit programs (the wine tests run these there).
set(RP_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
