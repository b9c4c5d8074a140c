# Puts the program where a user would get it, for the tests to run it there.
#   MODE=install: cmake --install BUILD --prefix DIR, with --strip when STRIP is set
#   MODE=package: cpack in BUILD, then the archive unpacked into the empty
#                 DIR/unpacked, and DIR/top a link to its top folder
# Either way it checks that exactly the files in FILES (;-separated, relative to
# the prefix or to the archive's top folder) arrived, and that the program
# PROGRAM among them carries no symbol table when NM is given, and that TEXT,
# when given, is the manual as plain text. A package must come with its
# SHA-256 sum, in the form sha256sum -c reads.
cmake_minimum_required(VERSION 3.21)
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")

if(MODE STREQUAL "install")
  set(strip "")
  if(STRIP)
    set(strip --strip)
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${DIR}" ${strip}
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  set(root "${DIR}")
elseif(MODE STREQUAL "package")
  execute_process(COMMAND "${CPACK}" --config "${BUILD}/CPackConfig.cmake" -B "${DIR}/out"
                  OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  # The name the build gave its package.
  include("${BUILD}/CPackConfig.cmake")
  if(CPACK_GENERATOR STREQUAL "ZIP")
    set(archive ${CPACK_PACKAGE_FILE_NAME}.zip)
  else()
    set(archive ${CPACK_PACKAGE_FILE_NAME}.tar.gz)
  endif()
  file(GLOB made LIST_DIRECTORIES false RELATIVE "${DIR}/out" "${DIR}/out/*")
  if(NOT made STREQUAL "${archive};${archive}.sha256")
    message(FATAL_ERROR "cpack made '${made}', not ${archive} and its .sha256")
  endif()
  file(SHA256 "${DIR}/out/${archive}" sum)
  file(READ "${DIR}/out/${archive}.sha256" sum_file)
  if(NOT sum_file STREQUAL "${sum}  ${archive}\n")
    message(FATAL_ERROR "${archive}.sha256 holds '${sum_file}', not '${sum}  ${archive}'")
  endif()
  file(MAKE_DIRECTORY "${DIR}/unpacked")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${DIR}/out/${archive}"
                  WORKING_DIRECTORY "${DIR}/unpacked" COMMAND_ERROR_IS_FATAL ANY)
  set(root "${DIR}/unpacked/${CPACK_PACKAGE_FILE_NAME}")
  file(CREATE_LINK "${root}" "${DIR}/top" SYMBOLIC)
else()
  message(FATAL_ERROR "MODE must be install or package")
endif()

file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
list(SORT found)
set(expected ${FILES})
list(SORT expected)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "${root} holds '${found}', not '${expected}'")
endif()

if(NM)
  # nm lists the symbols of an executable that has them, and none otherwise.
  execute_process(COMMAND "${NM}" "${root}/${PROGRAM}" OUTPUT_VARIABLE symbols
                  ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
  if(NOT symbols STREQUAL "")
    message(FATAL_ERROR "${PROGRAM} is not stripped")
  endif()
endif()
if(TEXT)
  # The manual as plain text: its sections, DIAGNOSTICS among them, and no
  # roff, overstrike or terminal escape left in it.
  file(READ "${root}/${TEXT}" text)
  foreach(section NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS)
    if(NOT text MATCHES "\n${section}\n")
      message(FATAL_ERROR "${TEXT} has no section ${section}")
    endif()
  endforeach()
  string(ASCII 8 backspace)
  string(ASCII 27 escape)
  string(FIND "${text}" "${backspace}" overstrike)
  string(FIND "${text}" "${escape}" sgr)
  if(NOT overstrike EQUAL -1 OR NOT sgr EQUAL -1 OR text MATCHES "\n\\.")
    message(FATAL_ERROR "${TEXT} is not plain text")
  endif()
endif()
message(STATUS "${root}: ${found}")
