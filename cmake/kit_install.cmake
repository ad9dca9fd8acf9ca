# Installation of the kit's programs and their manual pages, under the usual directories.
include(GNUInstallDirs)

find_program(KIT_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy)
find_program(KIT_GZIP gzip)

# kit_install_program(target): the program goes to bin/. An ELF program loses the .comment
# section, where every object file names its compiler, which a package need not carry.
function(kit_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    if(KIT_OBJCOPY AND NOT WIN32 AND NOT APPLE)
        add_custom_command(TARGET ${target} POST_BUILD
                           COMMAND ${KIT_OBJCOPY} --remove-section=.comment
                                   $<TARGET_FILE:${target}>
                           VERBATIM)
    endif()
endfunction()

# kit_install_man(page): man/<page>, such as extractor.1, goes to share/man/man<section>/ with
# the kit's version filled in for @PROJECT_VERSION@, compressed as Debian's policy asks where
# gzip is at hand. The page is listed in the global property KIT_MAN_PAGES (the built copies,
# uncompressed), where the tests find every page to render.
function(kit_install_man page)
    string(REGEX MATCH "[^.]+$" section ${page})
    set(built ${PROJECT_BINARY_DIR}/man/${page})
    configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${built} @ONLY)
    set(installed ${built})
    if(KIT_GZIP)
        set(installed ${built}.gz)
        # -n: no name or time stamp in the header, so that the same page gives the same bytes.
        add_custom_command(OUTPUT ${installed}
                           COMMAND ${KIT_GZIP} -9nc ${built} > ${installed}
                           DEPENDS ${built}
                           COMMENT "Compressing ${page}")
        add_custom_target(kit_man_${page} ALL DEPENDS ${installed})
    endif()
    install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    set_property(GLOBAL APPEND PROPERTY KIT_MAN_PAGES ${built})
endfunction()

# The format document goes with the package's other documentation.
install(FILES ${PROJECT_SOURCE_DIR}/doc/format.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The licence, in LICENSE, as Debian's machine-readable copyright file: its header, then the
# licence text indented by one space, with " ." for its empty lines. The notice's year is that
# of the first release, the changelog's last entry.
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE kit_license_lines)
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG kit_release_dates REGEX "^ -- ")
list(POP_BACK kit_release_dates kit_first_release)
string(REGEX MATCH "[0-9][0-9][0-9][0-9] [0-9][0-9]:" kit_first_year "${kit_first_release}")
string(SUBSTRING "${kit_first_year}" 0 4 kit_first_year)
set(kit_copyright
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${kit_first_year} the ${PROJECT_NAME} authors
License: Expat
")
foreach(line IN LISTS kit_license_lines)
    if(line STREQUAL "")
        string(APPEND kit_copyright " .\n")
    else()
        string(APPEND kit_copyright " ${line}\n")
    endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright.tmp "${kit_copyright}")
file(COPY_FILE ${PROJECT_BINARY_DIR}/doc/copyright.tmp ${PROJECT_BINARY_DIR}/doc/copyright
     ONLY_IF_DIFFERENT)
install(FILES ${PROJECT_BINARY_DIR}/doc/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
                                             ${PROJECT_SOURCE_DIR}/CHANGELOG)
