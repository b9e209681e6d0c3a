# The games' player files (three layouts, one reader and writer) and the character picker's grid:
# the player editors of rallydesk and gamesim use them.
add_library(rp_playerfile STATIC
  ${CMAKE_CURRENT_LIST_DIR}/unitZarnPlayerFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitZarn2PlayerFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitZarn3PlayerFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unitZarn4PlayerFile.cpp
)
target_include_directories(rp_playerfile PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(rp_playerfile PUBLIC rp_platform)

rp_add_gtest(playerfile_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/player_file_test.cpp
  LIBS rp_playerfile rp_zarntools
  LABELS unit)
