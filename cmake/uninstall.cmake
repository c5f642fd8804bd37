# Removes what the last `cmake --install` of this build folder wrote, by the
# list it left there (install_manifest.txt), then the folders of velazip's
# own that are left empty. Run as `cmake --build BUILD --target uninstall`,
# with the same DESTDIR as the install when it had one (the list leaves it
# out).
set(manifest "${BUILD_DIR}/install_manifest.txt")
if(NOT EXISTS "${manifest}")
  message(FATAL_ERROR "Nothing to uninstall: ${manifest} is missing (cmake --install writes it)")
endif()
file(STRINGS "${manifest}" installed)
set(folders "")
foreach(file IN LISTS installed)
  if(IS_SYMLINK "$ENV{DESTDIR}${file}" OR EXISTS "$ENV{DESTDIR}${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "$ENV{DESTDIR}${file}")
    if(EXISTS "$ENV{DESTDIR}${file}" OR IS_SYMLINK "$ENV{DESTDIR}${file}")
      message(FATAL_ERROR "Could not remove ${file}")
    endif()
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  list(APPEND folders "${folder}")
endforeach()
# Only folders named for velazip (include/velazip, lib/cmake/velazip,
# share/doc/...velazip...) go, and only when empty: shared ones stay.
list(REMOVE_DUPLICATES folders)
foreach(folder IN LISTS folders)
  get_filename_component(name "${folder}" NAME)
  if(name MATCHES "velazip" AND IS_DIRECTORY "$ENV{DESTDIR}${folder}")
    file(GLOB left "$ENV{DESTDIR}${folder}/*")
    if(NOT left)
      file(REMOVE_RECURSE "$ENV{DESTDIR}${folder}")
    endif()
  endif()
endforeach()
