# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX-threads
# compiler: std::thread needs it). Its long double is the x87 80-bit type the program
# computes in. TRASTELVINOR_WINDOWS_DEPS names the folder where scripts/build-windows
# installs the libraries it builds for Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${triple})
if(DEFINED ENV{TRASTELVINOR_WINDOWS_DEPS})
  list(APPEND CMAKE_FIND_ROOT_PATH $ENV{TRASTELVINOR_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One program file: zlib's static library, not its import library (the platform's
# search takes libz.dll.a first).
set(ZLIB_LIBRARY_RELEASE /usr/${triple}/lib/libz.a CACHE FILEPATH "static zlib")
set(ZLIB_LIBRARY /usr/${triple}/lib/libz.a CACHE FILEPATH "static zlib")
# Tests run under wine.
find_program(TRASTELVINOR_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TRASTELVINOR_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TRASTELVINOR_WINE})
endif()
