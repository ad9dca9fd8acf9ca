# Installation of the kit's programs and their manual pages, under the usual directories.
include(GNUInstallDirs)

# kit_install_program(target): the program goes to bin/.
function(kit_install_program target)
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# kit_install_man(page): man/<page>, such as extractor.1, goes to share/man/man<section>/ with
# the kit's version filled in for @PROJECT_VERSION@. The page is listed in the global property
# KIT_MAN_PAGES (the built copies), where the tests find every page to render.
function(kit_install_man page)
    string(REGEX MATCH "[^.]+$" section ${page})
    set(built ${PROJECT_BINARY_DIR}/man/${page})
    configure_file(${PROJECT_SOURCE_DIR}/man/${page} ${built} @ONLY)
    install(FILES ${built} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
    set_property(GLOBAL APPEND PROPERTY KIT_MAN_PAGES ${built})
endfunction()

# The format document goes with the package's other documentation.
install(FILES ${PROJECT_SOURCE_DIR}/doc/format.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
