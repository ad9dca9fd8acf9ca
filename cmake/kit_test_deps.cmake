# Whether the tests are built. They follow BUILD_TESTING: left at its default they are built
# when GoogleTest and liblz4 are found; asked for on the command line, both must be found.

# Set once, on the configure that gives BUILD_TESTING its default, so later configures of the
# same build still treat the tests as optional.
if(NOT DEFINED BUILD_TESTING)
    set(KIT_TESTS_OPTIONAL ON CACHE INTERNAL "BUILD_TESTING took its default")
endif()
set_property(GLOBAL PROPERTY CTEST_TARGETS_ADDED 1) # no dashboard targets
include(CTest)

set(KIT_BUILD_TESTS OFF)
if(BUILD_TESTING)
    if(KIT_TESTS_OPTIONAL)
        set(kit_find QUIET)
    else()
        set(kit_find REQUIRED)
    endif()
    find_package(GTest ${kit_find})
    # The reference codec makes real streams for the tests, benchmarks and the sample; the
    # Windows tests read the streams that a native build wrote instead.
    if(NOT WIN32)
        find_package(PkgConfig ${kit_find})
        if(PKG_CONFIG_FOUND)
            pkg_check_modules(LZ4 ${kit_find} IMPORTED_TARGET GLOBAL liblz4)
        endif()
    endif()

    set(kit_missing "")
    if(NOT GTest_FOUND)
        list(APPEND kit_missing "GoogleTest (libgtest-dev)")
    endif()
    if(NOT LZ4_FOUND AND NOT WIN32)
        list(APPEND kit_missing "liblz4 through pkg-config (liblz4-dev, pkg-config)")
    endif()
    if(NOT kit_missing)
        set(KIT_BUILD_TESTS ON)
    elseif(KIT_TESTS_OPTIONAL) # where they were asked for, the failed search is an error
        list(JOIN kit_missing " and " kit_missing)
        message(STATUS "Tests are off: ${kit_missing} not found")
    endif()
endif()
