# Installation and the Debian package.
#
# Installed layout, under the prefix:
#   libexec/kelzo/kelzo, libexec/kelzo/temp_ZOLB_dict1.dic
#                         the executable with its dictionary beside it, where
#                         the text transform looks for it
#   bin/kelzo             a relative symbolic link to the executable
#   share/man/man1/kelzo.1.gz, share/doc/kelzo/{README.md,LICENSE,copyright,
#                         changelog.Debian.gz}  (copyright: machine-readable,
#                         cmake/debian/; the changelog compressed from there)
#
# "cpack -G DEB" in the build directory makes a package of the same layout
# under /usr, its shared-library dependencies computed by dpkg-shlibdeps.

set(KELZO_LIBEXEC ${CMAKE_INSTALL_LIBEXECDIR}/kelzo)
install(TARGETS kelzo RUNTIME DESTINATION ${KELZO_LIBEXEC})
install(FILES ${KELZO_DICTIONARY_FILE} DESTINATION ${KELZO_LIBEXEC} RENAME temp_ZOLB_dict1.dic)
file(RELATIVE_PATH KELZO_BIN_TO_LIBEXEC /${CMAKE_INSTALL_BINDIR} /${KELZO_LIBEXEC}/kelzo)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"${KELZO_BIN_TO_LIBEXEC}\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelzo\" SYMBOLIC)
")

# The manual page is installed compressed, as man expects of packaged pages;
# a fixed time stamp keeps the package reproducible.
set(KELZO_MAN_PAGE ${CMAKE_CURRENT_SOURCE_DIR}/doc/kelzo.1)
# The page names the version in its title line; it must be this one.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELZO_MAN_PAGE})
file(STRINGS ${KELZO_MAN_PAGE} KELZO_MAN_TITLE REGEX "^\\.TH ")
if(NOT KELZO_MAN_TITLE MATCHES "\"kelzo ${PROJECT_VERSION}\"")
  message(WARNING "doc/kelzo.1 does not name version ${PROJECT_VERSION} in its .TH line")
endif()
set(KELZO_MAN_PAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/kelzo.1.gz)
add_custom_command(OUTPUT ${KELZO_MAN_PAGE_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${KELZO_MAN_PAGE} ${CMAKE_CURRENT_BINARY_DIR}/kelzo.1
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_CURRENT_BINARY_DIR}
          ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip_file.cmake kelzo.1
  DEPENDS ${KELZO_MAN_PAGE} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip_file.cmake
  COMMENT "Compressing the manual page")
add_custom_target(kelzo_man_page ALL DEPENDS ${KELZO_MAN_PAGE_GZ})
install(FILES ${KELZO_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md LICENSE cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian changelog, compressed like the manual page. Its newest entry
# must be this version.
set(KELZO_CHANGELOG ${CMAKE_CURRENT_SOURCE_DIR}/cmake/debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KELZO_CHANGELOG})
file(STRINGS ${KELZO_CHANGELOG} KELZO_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT KELZO_CHANGELOG_TOP MATCHES "^kelzo \\(${PROJECT_VERSION}\\) ")
  message(WARNING "cmake/debian/changelog does not start with version ${PROJECT_VERSION}")
endif()
set(KELZO_CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${KELZO_CHANGELOG_GZ}
  COMMAND ${CMAKE_COMMAND} -E copy ${KELZO_CHANGELOG} ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian
  COMMAND ${CMAKE_COMMAND} -E chdir ${CMAKE_CURRENT_BINARY_DIR}
          ${CMAKE_COMMAND} -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip_file.cmake changelog.Debian
  DEPENDS ${KELZO_CHANGELOG} ${CMAKE_CURRENT_SOURCE_DIR}/cmake/gzip_file.cmake
  COMMENT "Compressing the Debian changelog")
add_custom_target(kelzo_changelog ALL DEPENDS ${KELZO_CHANGELOG_GZ})
install(FILES ${KELZO_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR})

# --version prints the project's version.
target_compile_definitions(kelzo_cli PRIVATE KELZO_VERSION="${PROJECT_VERSION}")
target_compile_definitions(kelzo_api PRIVATE KELZO_VERSION="${PROJECT_VERSION}")

set(KELZO_PACKAGE_MAINTAINER "the kelzo developers <kelzo@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME kelzo)
set(CPACK_PACKAGE_VENDOR "the kelzo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "archiver for the highest compression ratio")
set(CPACK_PACKAGE_DESCRIPTION
"kelzo packs many files into one archive as one continuous stream coded bit
by bit: context models predict every bit, a two-layer mixer combines their
predictions, probability maps refine the result and an arithmetic coder codes
it. x86 executables and English text first pass through reversible
transforms, each kept only when decoding it gives the file back exactly.
Archives carry checksums; kelzo can list and test them, and extract all or
some of their files into a chosen directory.
.
It trades speed and memory (up to 120 MiB at the default level and 3 GiB at
the highest, less on small inputs) for compression ratio.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELZO_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_program(KELZO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(NOT KELZO_DPKG_SHLIBDEPS)
  message(STATUS "dpkg-shlibdeps not found: a Debian package would lack its library "
                 "dependencies (Debian package dpkg-dev)")
endif()
include(CPack)

# The manual page renders without a single warning.
find_program(KELZO_GROFF groff)
if(KELZO_TESTS AND KELZO_GROFF)
  add_test(NAME ManPageRendersWithoutWarnings
           COMMAND sh -c "out=$(\"$0\" -ww -z -man \"$1\" 2>&1) && test -z \"$out\" || { echo \"$out\"; exit 1; }"
                   ${KELZO_GROFF} ${KELZO_MAN_PAGE})
endif()
