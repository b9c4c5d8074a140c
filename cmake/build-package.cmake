# Builds one package of the program: configures a build without tests,
# builds it and packs it. The commands every package is built with, by hand
# as in CI, in the reproducibility tests and in check-package.cmake:
#   cmake -DKIND=linux -DBINARY=<folder> -P cmake/build-package.cmake
#   cmake -DKIND=windows -DBINARY=<folder> -P cmake/build-package.cmake
# linux is the build of this machine, a .tar.gz; windows the cross-build with
# MinGW-w64, a .zip. SOURCE is the source tree, by default the one this file
# is in; BUILD_TYPE the build type, Release unless given; STATIC_RUNTIME
# the project's RAZENI_STATIC_RUNTIME, ON unless given, so that the Linux
# package runs on any distribution; STRIP and MAP_FOLDERS, as below. The
# environment passes through: CXX, CXXFLAGS, LDFLAGS and SOURCE_DATE_EPOCH
# take effect as they would by hand, but that the Windows build takes
# WINDOWS_CXXFLAGS and WINDOWS_LDFLAGS in place of this machine's flags (its
# toolchain file says why). What the commands say on standard error, their
# warnings among it, shows on the terminal; all they say goes to
# BINARY/package.log, each command's standard output before its standard
# error, and is shown when one fails.
cmake_minimum_required(VERSION 3.21)
if(NOT DEFINED SOURCE)
  get_filename_component(SOURCE "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
endif()
if(NOT BINARY)
  message(FATAL_ERROR "BINARY must name the build folder")
endif()
if(NOT BUILD_TYPE)
  set(BUILD_TYPE Release)
endif()
if(NOT DEFINED STATIC_RUNTIME)
  set(STATIC_RUNTIME ON)
endif()
# The linker strips the program, so that no strip tool touches its bytes,
# unless STRIP is OFF, as in a plain configure. The folders are mapped out
# of the debugging information, so that no folder's name reaches the
# program's build ID in any build type, unless MAP_FOLDERS is OFF.
foreach(option STRIP MAP_FOLDERS)
  if(NOT DEFINED ${option})
    set(${option} ON)
  endif()
endforeach()
set(options -DCMAKE_BUILD_TYPE=${BUILD_TYPE} -DBUILD_TESTING=OFF
            -DRAZENI_STATIC_RUNTIME=${STATIC_RUNTIME} -DRAZENI_STRIP=${STRIP}
            -DRAZENI_MAP_FOLDERS=${MAP_FOLDERS})
if(KIND STREQUAL "linux")
  set(toolchain "")
elseif(KIND STREQUAL "windows")
  set(toolchain --toolchain "${SOURCE}/cmake/mingw-w64-x86_64.cmake")
else()
  message(FATAL_ERROR "KIND must be linux or windows, not '${KIND}'")
endif()

# A packager's job limit holds (jobs.cmake).
include("${CMAKE_CURRENT_LIST_DIR}/jobs.cmake")
razeni_jobs(jobs)
# A build of its own otherwise: a make that runs this one, as make test
# does, would hand down its job server, whose pipe another user cannot open.
foreach(variable MAKEFLAGS MFLAGS MAKELEVEL)
  unset(ENV{${variable}})
endforeach()

file(MAKE_DIRECTORY "${BINARY}")
set(log "${BINARY}/package.log")
file(WRITE "${log}" "")
function(run)
  # One variable for both streams would make them one pipe, and none of it
  # would show.
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err ECHO_ERROR_VARIABLE
                  RESULT_VARIABLE failed)
  string(APPEND out "${err}")
  file(APPEND "${log}" "${out}")
  if(failed)
    message(FATAL_ERROR "failed (${failed}): ${ARGN}\n${out}")
  endif()
endfunction()

run("${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" ${options} ${toolchain})
run("${CMAKE_COMMAND}" --build "${BINARY}" --parallel ${jobs})
run("${CMAKE_CPACK_COMMAND}" --config "${BINARY}/CPackConfig.cmake" -B "${BINARY}")
include("${BINARY}/CPackConfig.cmake")
message(STATUS "${BINARY}: ${CPACK_PACKAGE_FILE_NAME}")
