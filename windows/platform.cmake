# The Win32 side of the platform layer (platform/win32/) with the portable pieces of platform/:
# what corewire.dll, linkwire.dll and the Windows stand-in game are built on.
add_library(rp_platform_win32 STATIC
  ${RP_SOURCE_DIR}/platform/ini_file.cpp
  ${RP_SOURCE_DIR}/platform/net_errors.cpp
  ${RP_SOURCE_DIR}/platform/text.cpp
  ${RP_SOURCE_DIR}/platform/version_resource.cpp
  ${RP_SOURCE_DIR}/platform/win32/clock.cpp
  ${RP_SOURCE_DIR}/platform/win32/debug_output.cpp
  ${RP_SOURCE_DIR}/platform/win32/file_io.cpp
  ${RP_SOURCE_DIR}/platform/win32/library.cpp
  ${RP_SOURCE_DIR}/platform/win32/low_memory.cpp
  ${RP_SOURCE_DIR}/platform/win32/net.cpp
  ${RP_SOURCE_DIR}/platform/win32/paths.cpp
  ${RP_SOURCE_DIR}/platform/win32/process_list.cpp
  ${RP_SOURCE_DIR}/platform/win32/process_memory.cpp
  ${RP_SOURCE_DIR}/platform/win32/registry.cpp
)
target_include_directories(rp_platform_win32 PUBLIC ${RP_SOURCE_DIR})
target_link_libraries(rp_platform_win32 PUBLIC ws2_32 advapi32 user32)
