# The kit as a Debian package, made by CPack from the install rules: the programs, their
# manual pages, the format document, the copyright file and the changelog, under /usr, at the
# version given to project().
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "lzkit")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY ${PROJECT_DESCRIPTION})
# Debian shows the description as it stands: lines of at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
    "extractor scans a file for headerless LZ4-style streams and cuts each
one out into a numbered stream file, with every other byte in a plain
stream and a gap index that records how the two interleave. unpacker
decompresses one stream file; joiner rebuilds the scanned file, byte for
byte, from its split set; lister tables every stream of a split set with
its offset, lengths and how its decode ends. carver finds LZ4 frames and
raw LZ4 blocks in any file, as real compressors write them, and writes
their content.")
# The package's maintainer. The default is a placeholder, which lintian reports as a bogus
# address; a packager gives a real one: -DKIT_PACKAGE_CONTACT="Name <address>".
set(KIT_PACKAGE_CONTACT_DEFAULT "lzkit maintainers <lzkit@localhost>")
set(KIT_PACKAGE_CONTACT "${KIT_PACKAGE_CONTACT_DEFAULT}"
    CACHE STRING "The Debian package's maintainer, as \"Name <address>\"")
set(CPACK_PACKAGE_CONTACT "${KIT_PACKAGE_CONTACT}")

# The changelog, kept in CHANGELOG with the maintainer's line filled in from the contact, goes
# where Debian looks for a native package's, compressed.
set(kit_changelog ${PROJECT_BINARY_DIR}/doc/changelog)
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG ${kit_changelog} @ONLY)
if(KIT_GZIP)
    add_custom_command(OUTPUT ${kit_changelog}.gz
                       COMMAND ${KIT_GZIP} -9nc ${kit_changelog} > ${kit_changelog}.gz
                       DEPENDS ${kit_changelog}
                       COMMENT "Compressing the changelog")
    add_custom_target(kit_changelog ALL DEPENDS ${kit_changelog}.gz)
    set(kit_changelog ${kit_changelog}.gz)
endif()
install(FILES ${kit_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # lzkit_<version>_<architecture>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies are the C and C++ runtimes, and liblz4 where the carver is built, read from
# the programs where the tool for it is installed (not for a cross build, whose libraries it may not know).
find_program(KIT_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(KIT_DPKG_SHLIBDEPS AND NOT CMAKE_CROSSCOMPILING)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
    if(TARGET carver) # the carver decodes with liblz4
        string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", liblz4-1")
    endif()
endif()
# CPack takes the architecture from the build machine; a cross build names its target's.
if(CMAKE_CROSSCOMPILING)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
        set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
    endif()
endif()

include(CPack)
