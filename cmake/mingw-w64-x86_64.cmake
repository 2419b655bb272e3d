# Cross-compiles for Windows x86-64 with Debian's mingw-w64 toolchain. The
# -posix variant gives std::thread and std::mutex; everything is linked
# statically so the .exe runs without MinGW DLLs beside it.
#   CORVANE_WIN_PREFIX  the folder scripts/windows-deps.sh built the
#                       dependencies into (searched before the toolchain's own)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${_triplet}-windres)
set(CMAKE_AR /usr/bin/${_triplet}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_triplet}-ranlib CACHE FILEPATH "")

# Try-compiles and dependency builds see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_WIN_PREFIX)
if(NOT CORVANE_WIN_PREFIX AND DEFINED ENV{CORVANE_WIN_PREFIX})
  set(CORVANE_WIN_PREFIX $ENV{CORVANE_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH ${CORVANE_WIN_PREFIX} /usr/${_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
