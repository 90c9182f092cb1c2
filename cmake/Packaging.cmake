# Installation and packages. `cmake --install` puts the two programs in bin/, the udev rule where
# udev reads it, README and a man page for each program in their usual places. CPack makes a
# Debian package from the native build and a ZIP from the Windows build. The stand-ins (standin/), the tests, the fuzzer and the
# benchmarks have no install rule and are never packaged.
set(QUILLON_DOCS README.md)

if(WIN32)
    # A ZIP to unpack anywhere: the two programs and README side by side. The vendor's
    # FTD2XX.dll comes with the vendor's driver, never with this package.
    install(TARGETS quillon pinrate RUNTIME DESTINATION .)
    install(FILES ${QUILLON_DOCS} DESTINATION .)
else()
    install(TARGETS quillon pinrate RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${QUILLON_DOCS} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
        # udev reads <prefix>/lib/udev/rules.d for the prefixes /usr and /usr/local, and
        # /usr/lib/udev/rules.d is read on merged and split /usr alike.
        set(QUILLON_UDEV_RULES_DIR lib/udev/rules.d
            CACHE STRING "Where the udev rule is installed (relative to the install prefix)")
        install(FILES udev/60-quillon-ftdi.rules DESTINATION ${QUILLON_UDEV_RULES_DIR})
    endif()
    # Man pages, compressed as Debian installs them when gzip is there.
    find_program(GZIP_EXECUTABLE gzip)
    foreach(page quillon.1 pinrate.1)
        set(source ${CMAKE_SOURCE_DIR}/man/${page})
        if(GZIP_EXECUTABLE)
            set(built ${CMAKE_BINARY_DIR}/man/${page})
            add_custom_command(
                OUTPUT ${built}.gz
                COMMAND ${CMAKE_COMMAND} -E copy ${source} ${built}
                COMMAND ${GZIP_EXECUTABLE} -9nf ${built}
                DEPENDS ${source}
                VERBATIM)
            list(APPEND QUILLON_MAN_PAGES ${built}.gz)
        else()
            list(APPEND QUILLON_MAN_PAGES ${source})
        endif()
    endforeach()
    add_custom_target(man_pages ALL DEPENDS ${QUILLON_MAN_PAGES})
    install(FILES ${QUILLON_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME quillon)
set(CPACK_PACKAGE_VENDOR "quillon developers")
set(QUILLON_PACKAGE_MAINTAINER "quillon developers <quillon@invalid>"
    CACHE STRING "The maintainer named in the Debian package")
set(CPACK_PACKAGE_CONTACT ${QUILLON_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "MSP430 JTAG flash programmer and pin-rate tester for FTDI adapters in bit-bang mode")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "quillon writes a program into the flash memory of an MSP430F1xx, F2xx or F4xx through "
       "its 4-wire JTAG port, driven by the data pins of an FTDI USB adapter in bit-bang mode; "
       "it also identifies, erases, verifies and reads back chips. pinrate measures how fast "
       "the adapter's pins are written or sampled.")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # udev picks up the rule at installation and forgets it at removal.
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/postinst
                                           ${CMAKE_SOURCE_DIR}/packaging/postrm)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
