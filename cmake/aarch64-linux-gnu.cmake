# Cross build for AArch64 Linux with Debian's aarch64-linux-gnu toolchain; programs and tests
# run under qemu-user with the target's libraries from the multiarch tree.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(KIT_TARGET_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${KIT_TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KIT_TARGET_TRIPLE}-g++)
set(CMAKE_ASM_COMPILER ${KIT_TARGET_TRIPLE}-gcc)
# The loader comes from the cross toolchain's tree; the C library must come from there too, not
# from the :arm64 packages' newer one, which the loader would find first: with the two mixed,
# the first thread's creation hangs.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L /usr/${KIT_TARGET_TRIPLE}
                                  -E LD_LIBRARY_PATH=/usr/${KIT_TARGET_TRIPLE}/lib)

# GoogleTest and liblz4 come from Debian's :arm64 packages, which install beside the host's.
set(CMAKE_LIBRARY_ARCHITECTURE ${KIT_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH /usr/${KIT_TARGET_TRIPLE} /usr/lib/${KIT_TARGET_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${KIT_TARGET_TRIPLE}/pkgconfig:/usr/share/pkgconfig)
