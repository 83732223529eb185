# Installation and the Debian packages.
#
# Installed layout, under the prefix (lib is CMAKE_INSTALL_LIBDIR, which may
# be lib/<multiarch triplet> when installing to /usr):
#   libexec/kelzo/kelzo, libexec/kelzo/temp_ZOLB_dict1.dic
#                         the executable with its dictionary beside it, where
#                         the text transform looks for it
#   bin/kelzo             a relative symbolic link to the executable
#   share/man/man1/kelzo.1.gz, share/doc/kelzo/{README.md,LICENSE,copyright,
#                         changelog.Debian.gz}  (copyright: machine-readable,
#                         cmake/debian/; the changelog compressed from there)
#   lib/libkelzo.so.X.Y.Z, lib/libkelzo.so.0
#                         the shared library (SONAME libkelzo.so.0)
#   lib/libkelzo.so, lib/libkelzo.a, include/kelzo/{kelzo.hpp,kelzo.h},
#   lib/cmake/kelzo/, lib/pkgconfig/kelzo.pc
#                         what building against the library needs: the link,
#                         the static library, the headers, the CMake package
#                         (targets kelzo::kelzo and kelzo::kelzo_static) and
#                         the pkg-config file
#
# "cpack -G DEB" in the build directory makes three packages of the same
# layout under /usr, one per install component: kelzo (component program),
# libkelzo0 (library) and libkelzo-dev (development); dpkg-shlibdeps computes
# their shared-library dependencies.

set(KELZO_LIBEXEC ${CMAKE_INSTALL_LIBEXECDIR}/kelzo)
install(TARGETS kelzo RUNTIME DESTINATION ${KELZO_LIBEXEC} COMPONENT program)
install(FILES ${KELZO_DICTIONARY_FILE} DESTINATION ${KELZO_LIBEXEC} RENAME temp_ZOLB_dict1.dic COMPONENT program)
file(RELATIVE_PATH KELZO_BIN_TO_LIBEXEC /${CMAKE_INSTALL_BINDIR} /${KELZO_LIBEXEC}/kelzo)
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"${KELZO_BIN_TO_LIBEXEC}\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/kelzo\" SYMBOLIC)
" COMPONENT program)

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
install(FILES ${KELZO_MAN_PAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT program)
install(FILES README.md LICENSE cmake/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR}
        COMPONENT program)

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
install(FILES ${KELZO_CHANGELOG_GZ} DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)

# The library. Each Debian package carries its copyright and changelog in
# share/doc/<package>/.
install(TARGETS kelzo_shared kelzo_static EXPORT kelzoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT library NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
install(FILES include/kelzo/kelzo.hpp include/kelzo/kelzo.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelzo COMPONENT development)
install(FILES cmake/debian/copyright ${KELZO_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libkelzo0 COMPONENT library)
install(FILES cmake/debian/copyright ${KELZO_CHANGELOG_GZ}
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/libkelzo-dev COMPONENT development)

# find_package(kelzo): the targets, with xxHash named for the static one's
# final link and Threads found again.
include(CMakePackageConfigHelpers)
set(KELZO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kelzo)
install(EXPORT kelzoTargets NAMESPACE kelzo:: DESTINATION ${KELZO_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/kelzoConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/kelzoConfig.cmake
  INSTALL_DESTINATION ${KELZO_CMAKE_DIR})
# The SONAME's number is the major version a user may count on.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kelzoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelzoConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/kelzoConfigVersion.cmake
        DESTINATION ${KELZO_CMAKE_DIR} COMPONENT development)

# pkg-config: the file names the prefix it is installed under (cpack
# installs under /usr whatever the build was configured with), so it is
# written when installing.
install(CODE "
  set(KELZO_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(CMAKE_INSTALL_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(CMAKE_INSTALL_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  configure_file(\"${CMAKE_CURRENT_SOURCE_DIR}/cmake/kelzo.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/kelzo.pc\" @ONLY)
" COMPONENT development)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kelzo.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# --version prints the project's version.
target_compile_definitions(kelzo_cli PRIVATE KELZO_VERSION="${PROJECT_VERSION}")
target_compile_definitions(kelzo_api PRIVATE KELZO_VERSION="${PROJECT_VERSION}")

set(KELZO_PACKAGE_MAINTAINER "the kelzo developers <kelzo@example.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME kelzo)
set(CPACK_PACKAGE_VENDOR "the kelzo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# Each package's description starts with its own summary line; CPack would
# put one summary for all in front of them if CPACK_PACKAGE_DESCRIPTION_SUMMARY
# were set.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION
"archiver for the highest compression ratio
kelzo packs many files into one archive as one continuous stream coded bit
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
# One package per component, each named and described for Debian.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program library development)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME kelzo)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_NAME libkelzo0)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libkelzo-dev)
set(CPACK_DEBIAN_LIBRARY_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# The library's package says which version of it a program built against
# it needs (its shlibs file); only that package holds a shared library.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The static library's users link xxHash themselves.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "libkelzo0 (= ${PROJECT_VERSION}), libxxhash-dev")
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_LIBRARY_DESCRIPTION "library for kelzo archives
A C++ and a C interface to make, list, test and extract the archives of the
kelzo archiver, byte for byte as the program makes and reads them.
.
This package holds the shared library.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "library for kelzo archives (development files)
A C++ and a C interface to make, list, test and extract the archives of the
kelzo archiver, byte for byte as the program makes and reads them.
.
This package holds the headers, the static library, the CMake package
(find_package(kelzo)) and the pkg-config file.")
include(CPack)

# The manual page renders without a single warning.
find_program(KELZO_GROFF groff)
if(KELZO_TESTS AND KELZO_GROFF)
  add_test(NAME ManPageRendersWithoutWarnings
           COMMAND sh -c "out=$(\"$0\" -ww -z -man \"$1\" 2>&1) && test -z \"$out\" || { echo \"$out\"; exit 1; }"
                   ${KELZO_GROFF} ${KELZO_MAN_PAGE})
endif()
