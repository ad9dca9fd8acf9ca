# Cross build for Windows x64 with Debian's MinGW-w64 toolchain (its POSIX-threads variant, for
# std::thread in the tests); programs and tests run under Wine. Everything is linked
# statically, so the executables need no runtime DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(KIT_TARGET_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KIT_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KIT_TARGET_TRIPLE}-g++-posix)
set(CMAKE_ASM_COMPILER ${KIT_TARGET_TRIPLE}-gcc-posix)
set(CMAKE_RC_COMPILER ${KIT_TARGET_TRIPLE}-windres)
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# KIT_MINGW_PREFIX: where libraries built for the target are installed (GoogleTest, built from
# Debian's googletest sources by tests/run.sh).
set(CMAKE_FIND_ROOT_PATH /usr/${KIT_TARGET_TRIPLE} ${KIT_MINGW_PREFIX})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KIT_MINGW_PREFIX)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
