# What both MinGW toolchains share; RP_MINGW_PREFIX names the compiler family.
set(CMAKE_SYSTEM_NAME Windows)
# The posix thread model: std::thread and std::mutex (GCC 12's win32 model has neither). Its
# winpthread runtime is linked in statically (windows/CMakeLists.txt), so no DLL travels along.
set(CMAKE_C_COMPILER ${RP_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${RP_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${RP_MINGW_PREFIX}-windres)
set(CMAKE_AR ${RP_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${RP_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${RP_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
