# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads),
# linked statically so that Vesk.exe needs no DLL beside it. Programs built
# here run under Wine when CTest or a build step starts them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER   x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER  x86_64-w64-mingw32-windres)
# The resource script is UTF-8; without this, captions, texts and the dialog
# font's face name are read in another code page and come out garbled.
set(CMAKE_RC_FLAGS_INIT "-c 65001")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Otherwise libstdc++, libgcc and winpthread DLLs are needed at run time.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Programs run under Wine with a prefix of the build's own, so that neither
# building nor testing touches ~/.wine, in the environment that
# scripts/wine-lib.sh writes for every run (no installers, no debugger,
# Japanese locale).
find_program(WINE_EXECUTABLE NAMES wine REQUIRED)
set(VESK_WINE_PREFIX "${CMAKE_BINARY_DIR}/wineprefix")
get_filename_component(VESK_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VESK_WINE_RUN} ${VESK_WINE_PREFIX})
