# SPDX-License-Identifier: LGPL-2.1-or-later
# Run at install time, when the prefix is known: the headers reach one another from
# <prefix>/include alone, and the pkg-config files name the prefix they were installed into.
# CLIPWEAVE_SOURCE, CLIPWEAVE_INCLUDEDIR, CLIPWEAVE_LIBDIR and PROJECT_VERSION come with it.
set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")

# In the tree the project's own code includes <platform/...>, <Utility/...> and <VMR/...>; the
# installed copies say <Clipweave/platform/...> and so on, which the include root finds.
file(GLOB_RECURSE headers "${root}/${CLIPWEAVE_INCLUDEDIR}/Clipweave/*.h")
foreach(header IN LISTS headers)
  file(READ "${header}" text)
  string(REGEX REPLACE "#include <(platform|Utility|VMR)/" "#include <Clipweave/\\1/" rooted "${text}")
  if(NOT rooted STREQUAL text)
    file(WRITE "${header}" "${rooted}")
  endif()
endforeach()

set(prefix "${CMAKE_INSTALL_PREFIX}")
set(CMAKE_INSTALL_LIBDIR "${CLIPWEAVE_LIBDIR}")
set(CMAKE_INSTALL_INCLUDEDIR "${CLIPWEAVE_INCLUDEDIR}")
foreach(name clipweave clipweave-qt)
  set(file "${root}/${CLIPWEAVE_LIBDIR}/pkgconfig/${name}.pc")
  configure_file("${CLIPWEAVE_SOURCE}/packaging/${name}.pc.in" "${file}" @ONLY)
  message(STATUS "Installing: ${file}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${file}")
endforeach()
