# rpwinehelper.exe: the Windows side of the Wine desktop backend (platform/wine_desktop.h).
add_executable(rpwinehelper ${RP_SOURCE_DIR}/platform/wine/rpwinehelper.cpp)
target_compile_definitions(rpwinehelper PRIVATE RP_VERSION_TEXT="${RP_VERSION}")
target_link_libraries(rpwinehelper PRIVATE ws2_32 user32)
rp_windows_version(rpwinehelper DESCRIPTION "Rallypoint Wine desktop helper")
rp_windows_ship(rpwinehelper)
