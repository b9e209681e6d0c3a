# corewire.dll: the game network library from the same sources as corewire.so, so both builds
# speak the same bytes; and corewire_driver.exe, the scriptable stand-in game of the wire tests.
set(RP_COREWIRE_SOURCES engine browse host_session client_session players framing ip_filter message_queue usage
  corewire_exports)
list(TRANSFORM RP_COREWIRE_SOURCES PREPEND ${RP_SOURCE_DIR}/corewire/)
list(TRANSFORM RP_COREWIRE_SOURCES APPEND .cpp)

# The 28 names undecorated. corewire.def gives the 32-bit build's __stdcall symbols (name@bytes);
# a 64-bit build has one calling convention and no decoration.
set(RP_COREWIRE_DEF ${RP_SOURCE_DIR}/corewire/corewire.def)
if(NOT RP_WINDOWS_ARCH STREQUAL "i686")
  file(READ ${RP_COREWIRE_DEF} def)
  string(REGEX REPLACE " = [A-Za-z_]+@[0-9]+" "" def "${def}")
  set(RP_COREWIRE_DEF ${CMAKE_CURRENT_BINARY_DIR}/corewire.def)
  file(WRITE ${RP_COREWIRE_DEF} "${def}")
endif()

add_library(corewire SHARED ${RP_COREWIRE_SOURCES} ${RP_COREWIRE_DEF})
target_link_libraries(corewire PRIVATE rp_platform_win32)
# The state block's section comes first, 0x1000 from the load address, so its items stand at their
# fixed offsets (shared/corewire_state_layout.h); the code follows it.
target_link_options(corewire PRIVATE -Wl,--image-base,0x10000000 -Wl,--section-start=.cwstate=0x10001000
  -Wl,--section-start=.text=0x1001a000)
set_target_properties(corewire PROPERTIES LINK_DEPENDS ${RP_COREWIRE_DEF})
rp_windows_version(corewire DESCRIPTION "Game network library")

add_executable(corewire_driver ${RP_SOURCE_DIR}/corewire/tools/corewire_driver.cpp)
target_link_libraries(corewire_driver PRIVATE rp_platform_win32)
rp_windows_version(corewire_driver DESCRIPTION "corewire test driver")

# Beside the suite's programs, where rallydesk and wardencfg find it for a Windows game's folder.
if(RP_WINDOWS_ARCH STREQUAL "i686")
  rp_windows_ship(corewire)
endif()
