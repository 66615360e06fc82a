# Cross build for Windows x64 with MinGW-w64 (Debian: mingw-w64, g++-mingw-w64-x86-64-posix).
# The -posix compilers are the ones whose C++ library has std::thread and std::mutex.
# (cmake/mingw-w64-i686.cmake sets the 32-bit triple and includes this file.)
set(CMAKE_SYSTEM_NAME Windows)
if(NOT TS_MINGW_TRIPLE)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)
  set(TS_MINGW_TRIPLE x86_64-w64-mingw32)
endif()
set(CMAKE_C_COMPILER ${TS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TS_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TS_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The DLLs carry their C and C++ runtime (libgcc, libstdc++, winpthread), so a host needs
# nothing beside them but Windows' own libraries.
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
