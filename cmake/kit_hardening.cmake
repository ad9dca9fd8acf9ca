# The hardening flags of Debian's build flags, on by default in Release builds of ELF programs:
# fortified library calls, a stack protector, read-only relocations bound at start, and PIE.
#
# All of them suit the stack-copying coroutine: the slice is copied by the switch's own
# assembly, which no fortified routine sees, and it goes back to the very addresses it came
# from, so each frame's canary is the one the process checks it against. The shadow stack is
# the one protection the coroutine rules out (see the README's Platforms section); no flag
# here asks for it.
option(KIT_HARDENING "Build Release programs with Debian's hardening flags" ON)

if(KIT_HARDENING AND NOT WIN32 AND NOT APPLE AND NOT MSVC)
    include(CheckPIESupported)
    check_pie_supported()
    set(CMAKE_POSITION_INDEPENDENT_CODE ON)
    set(kit_release $<CONFIG:Release>)
    # Fortification needs the optimiser; a build that defines its own level keeps it.
    add_compile_options(
        "$<${kit_release}:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2;-fstack-protector-strong>")
    add_link_options("$<${kit_release}:LINKER:-z,relro,-z,now>")
endif()
