# Builds the tool as WebAssembly with Debian's emscripten: tazmel.js, which runs under Node as
# the command line does, and tazmel.html, the page that runs the same build in a browser:
#   cmake -S . -B build/web -DCMAKE_TOOLCHAIN_FILE=cmake/emscripten.cmake
find_program(TAZMEL_EMCC emcc REQUIRED)
get_filename_component(TAZMEL_EMCC "${TAZMEL_EMCC}" REALPATH)
get_filename_component(TAZMEL_EMSCRIPTEN_ROOT "${TAZMEL_EMCC}" DIRECTORY)
set(EMSCRIPTEN_ROOT_PATH "${TAZMEL_EMSCRIPTEN_ROOT}" CACHE PATH "emscripten's own folder")
include("${TAZMEL_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
# Debian's emcc runs its JavaScript tools under the system's Node, which finds the packages they
# need (acorn) only through NODE_PATH.
set(TAZMEL_NODE_PATH "/usr/share/nodejs")
set(CMAKE_C_COMPILER_LAUNCHER env NODE_PATH=${TAZMEL_NODE_PATH})
set(CMAKE_CXX_COMPILER_LAUNCHER env NODE_PATH=${TAZMEL_NODE_PATH})
set(CMAKE_CXX_LINKER_LAUNCHER env NODE_PATH=${TAZMEL_NODE_PATH})
# Header-only libraries of the build machine are allowed in by path where the build asks.
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
