# Cross-builds tazmel.exe for 64-bit Windows with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build/windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TAZMEL_MINGW_PREFIX x86_64-w64-mingw32)
# The posix thread model: std::thread and the rest of the standard library's threads work.
find_program(CMAKE_CXX_COMPILER ${TAZMEL_MINGW_PREFIX}-g++-posix REQUIRED)
find_program(CMAKE_C_COMPILER ${TAZMEL_MINGW_PREFIX}-gcc-posix REQUIRED)
find_program(CMAKE_RC_COMPILER ${TAZMEL_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${TAZMEL_MINGW_PREFIX})
# Libraries and headers of the target only; header-only libraries of the build machine are
# allowed in by path where the build asks for them.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# Tests run under Wine.
find_program(TAZMEL_WINE wine)
if(TAZMEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TAZMEL_WINE})
endif()
