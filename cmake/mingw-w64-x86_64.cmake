# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the posix threads variant, which
# std::thread needs). Everything is linked statically: each program is one .exe, no DLLs beside it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(OSTRA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${OSTRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${OSTRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${OSTRA_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${OSTRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Release programs without their symbol tables: less than half the size.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-s")
# Tests run through wine from the build machine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
