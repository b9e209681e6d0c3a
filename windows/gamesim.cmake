# gamesim.exe: the testbed's stand-in game as a Windows program (testbed/gamesim/win32/), for the
# Wine backend's tests and the demo. The program is small and fixed at 0x400000 so its image spans
# the game's data addresses; the game itself is gamesim_game.dll beside it.
set(RP_TB ${RP_SOURCE_DIR}/testbed/gamesim)
add_library(gamesim_game SHARED
  ${RP_TB}/win32/gamesim_win32.cpp ${RP_TB}/win32/fixed_pages_win32.cpp
  ${RP_TB}/game_sim.cpp ${RP_TB}/game_memory.cpp ${RP_TB}/game_addresses.cpp ${RP_TB}/stub_fields.cpp
  ${RP_TB}/score_report.cpp ${RP_TB}/status_reply.cpp ${RP_TB}/game_config.cpp
  ${RP_TB}/win32/key_input.cpp ${RP_SOURCE_DIR}/shared/unitZarnToolsBasic.cpp ${RP_SOURCE_DIR}/platform/keys.cpp)
target_compile_definitions(gamesim_game PRIVATE _POSIX_THREAD_SAFE_FUNCTIONS)
target_include_directories(gamesim_game PRIVATE ${RP_SOURCE_DIR})
if(TARGET rp_platform_win32)
  target_link_libraries(gamesim_game PRIVATE rp_platform_win32)
else()
  target_sources(gamesim_game PRIVATE ${RP_SOURCE_DIR}/platform/text.cpp ${RP_SOURCE_DIR}/platform/registry.cpp
                                      ${RP_TB}/win32/platform_fallback.cpp)
endif()
target_link_libraries(gamesim_game PRIVATE ws2_32 user32)
rp_windows_version(gamesim_game DESCRIPTION "Rallypoint testbed: Windows game stand-in")

add_executable(gamesim ${RP_TB}/win32/gamesim_exe.cpp)
target_link_libraries(gamesim PRIVATE gamesim_game)
rp_windows_fixed_base(gamesim)
rp_windows_version(gamesim DESCRIPTION "Rallypoint testbed: Windows game stand-in")
