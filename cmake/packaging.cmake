# Debian packages of the install components, made by `cpack -G DEB` in the
# build folder:
#   libvelazip<SOVERSION>  the shared library and its SONAME link
#   libvelazip-dev         the headers, the unversioned link, velazip.pc and
#                          the CMake package
#   velazip                the command and its manual page
# each with its copyright file and a Debian changelog in
# /usr/share/doc/PACKAGE, as Debian's policy asks of every package.
# The two packages built on the library depend on exactly this version of it.
# Their Depends on the Debian packages of the libraries they load come from
# dpkg-shlibdeps where it can run (dpkg-dev and file installed), otherwise
# from the list below.

set(VELAZIP_PACKAGE_MAINTAINER "VELAZIP developers <velazip@example.org>"
  CACHE STRING "Maintainer written into the Debian packages")

get_target_property(VELAZIP_SOVERSION velazip SOVERSION)
set(VELAZIP_LIBRARY_PACKAGE libvelazip${VELAZIP_SOVERSION})
set(VELAZIP_DEBIAN_REVISION 1)
set(VELAZIP_DEBIAN_VERSION ${PROJECT_VERSION}-${VELAZIP_DEBIAN_REVISION})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velazip)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${VELAZIP_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Each package's description starts with its own synopsis line (below); a
# summary shared by all would be put in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_STRIP_FILES ON)

# One package per group: the library, its development files, and the
# command with its manual page.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
set(CPACK_COMPONENTS_ALL library development command)
set(CPACK_COMPONENT_LIBRARY_GROUP runtime)
set(CPACK_COMPONENT_DEVELOPMENT_GROUP development)
set(CPACK_COMPONENT_COMMAND_GROUP tool)

set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELAZIP_DEBIAN_REVISION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${VELAZIP_LIBRARY_PACKAGE})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "zip archives of folder trees - shared library
The library packs a folder tree into a zip archive and unpacks a zip archive
into a folder, in plain mode (deflate entries any zip tool reads) or packed
mode (LZMA2 streams in stored entries). It exports six C functions.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvelazip-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${VELAZIP_LIBRARY_PACKAGE} (= ${VELAZIP_DEBIAN_VERSION})")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "zip archives of folder trees - development files
The C header of the library, the link to build against it, its pkg-config
file (velazip.pc) and its CMake package (find_package(velazip), target
velazip::velazip).")

set(CPACK_DEBIAN_TOOL_PACKAGE_NAME velazip)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${VELAZIP_LIBRARY_PACKAGE} (= ${VELAZIP_DEBIAN_VERSION})")
set(CPACK_DEBIAN_TOOL_DESCRIPTION "zip archives of folder trees - command-line tool
The velazip command packs folders into zip archives, unpacks, lists and
tests them, with the library's plain and packed modes.")

# The copyright file and the Debian changelog (compressed with gzip -9n, as
# Debian has it) of each package.
set(VELAZIP_DEBIAN_CHANGELOG ${PROJECT_BINARY_DIR}/packaging/changelog.Debian)
configure_file(${PROJECT_SOURCE_DIR}/cmake/debian/changelog.in ${VELAZIP_DEBIAN_CHANGELOG} @ONLY)
add_custom_command(OUTPUT ${VELAZIP_DEBIAN_CHANGELOG}.gz
  COMMAND ${VELAZIP_GZIP} -9n -c ${VELAZIP_DEBIAN_CHANGELOG} > ${VELAZIP_DEBIAN_CHANGELOG}.gz
  DEPENDS ${VELAZIP_DEBIAN_CHANGELOG}
  COMMENT "Compressing the Debian changelog")
add_custom_target(velazip_debian_changelog ALL DEPENDS ${VELAZIP_DEBIAN_CHANGELOG}.gz)
foreach(component_package IN ITEMS "library:${VELAZIP_LIBRARY_PACKAGE}" "development:libvelazip-dev"
                                   "command:velazip")
  string(REPLACE ":" ";" component_package "${component_package}")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${VELAZIP_DEBIAN_CHANGELOG}.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

# The loader's cache is brought up to date by dpkg's trigger once per run,
# not by a script of the package.
file(WRITE ${PROJECT_BINARY_DIR}/packaging/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/triggers)

find_program(VELAZIP_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(VELAZIP_FILE_TOOL file)
mark_as_advanced(VELAZIP_DPKG_SHLIBDEPS VELAZIP_FILE_TOOL)
if(VELAZIP_DPKG_SHLIBDEPS AND VELAZIP_FILE_TOOL)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The command's own library is found in the build folder; its dependency is
  # the exact version above, not a shlibs entry of an installed package.
  get_target_property(VELAZIP_LIBRARY_DIR velazip LIBRARY_OUTPUT_DIRECTORY)
  if(NOT VELAZIP_LIBRARY_DIR)
    set(VELAZIP_LIBRARY_DIR ${PROJECT_BINARY_DIR})
  endif()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${VELAZIP_LIBRARY_DIR})
  # A shlibs file in the library's package, for packages built against it.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
else()
  # What the library and the command link, by the Debian package that holds
  # each shared object (dpkg -S).
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS
    "libc6, libgcc-s1, libstdc++6, zlib1g, libminizip1, liblzma5, libbz2-1.0, libzstd1, libdeflate0, libisal2, libuuid1")
  string(APPEND CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS
    ", libc6, libgcc-s1, libstdc++6, zlib1g, libminizip1, liblzma5, libbz2-1.0, libzstd1")
endif()

include(CPack)
