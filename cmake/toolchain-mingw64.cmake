# Cross-compiles for 64-bit Windows with Debian's mingw-w64 and runs what it
# builds under Wine. The posix thread model is the one whose libstdc++ has
# std::thread and std::mutex, which the platform code uses.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMETRA_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${LUMETRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${LUMETRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${LUMETRA_MINGW_TRIPLE}-windres)

# Headers and libraries only from the MinGW tree; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${LUMETRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# libgcc, libstdc++ and winpthread linked in: the executables then run as
# they are, without MinGW's DLLs on Wine's search path or beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")

# Debian's `wine` package puts the launcher on PATH; with only `wine64`
# installed it lives in /usr/lib/wine.
find_program(LUMETRA_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(LUMETRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${LUMETRA_WINE}")
endif()
