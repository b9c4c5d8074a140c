# Removes what an install of the program put into a prefix:
#   cmake -DPREFIX=<the prefix> -P cmake/remove.cmake
# the files that cmake/layout.cmake lists for it, and the program's own doc
# folder once it is empty; nothing else, so the folders around them, which
# other programs use too, stay. It reads nothing in a build folder, so what
# was built, tested, installed elsewhere or packaged there since makes no
# difference. A file that is not there is passed over.
cmake_minimum_required(VERSION 3.21)
if(NOT PREFIX)
  message(FATAL_ERROR " PREFIX must name the prefix the program was installed into: \
cmake -DPREFIX=<folder> -P cmake/remove.cmake")
endif()
get_filename_component(PREFIX "${PREFIX}" ABSOLUTE)
# The folders of an install with GNUInstallDirs' defaults, as the
# project's. It asks for a library folder only where none is set.
set(PROJECT_NAME razeni)
set(CMAKE_INSTALL_LIBDIR lib)
include(GNUInstallDirs)
include("${CMAKE_CURRENT_LIST_DIR}/layout.cmake")
razeni_layout(razeni OFF OFF)
foreach(file IN LISTS razeni_files)
  set(path "${PREFIX}/${file}")
  if(IS_SYMLINK "${path}" OR (EXISTS "${path}" AND NOT IS_DIRECTORY "${path}"))
    file(REMOVE "${path}")
    message(STATUS "removed ${path}")
  endif()
endforeach()
set(docdir "${PREFIX}/${razeni_docdir}")
if(IS_DIRECTORY "${docdir}" AND NOT IS_SYMLINK "${docdir}")
  # The folder's own name taken as it is, not as a pattern.
  string(REGEX REPLACE "([[*?])" "[\\1]" literal "${docdir}")
  file(GLOB left LIST_DIRECTORIES true "${literal}/*" "${literal}/.*")
  if(NOT left)
    file(REMOVE_RECURSE "${docdir}")
    message(STATUS "removed ${docdir}")
  endif()
endif()
