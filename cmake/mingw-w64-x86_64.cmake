# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads: JUCE uses
# std::thread). Libraries come from mingw's own sysroot and from the prefix that
# scripts/setup-windows.sh fills (ORBO_MINGW_PREFIX); programs such as juceaide are the
# build machine's own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORBO_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORBO_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORBO_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORBO_MINGW_TRIPLE}-windres)

if(NOT ORBO_MINGW_PREFIX)
    set(ORBO_MINGW_PREFIX "$ENV{ORBO_MINGW_PREFIX}")
endif()
# Passed on to try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORBO_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ORBO_MINGW_TRIPLE} ${ORBO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# JUCE's CMake package is the build machine's: its modules are sources and its juceaide runs
# here. Debian keeps it under the build machine's multiarch directory, which a Windows target
# does not search.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
if(NOT JUCE_DIR)
    file(GLOB ORBO_JUCE_PACKAGE_DIRS /usr/lib/*/cmake/JUCE-*)
    if(ORBO_JUCE_PACKAGE_DIRS)
        list(GET ORBO_JUCE_PACKAGE_DIRS 0 JUCE_DIR)
    endif()
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR wine)

# Everything the bundle and the test programs need is linked in, so they run on a bare
# Windows with its system DLLs only.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
