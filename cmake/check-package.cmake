# Checks a package against a build of its commit on this machine:
#   cmake -DPACKAGE=<the .tar.gz or .zip> -P cmake/check-package.cmake
# run with the script of a clone that holds the package's commit. In turn it
#   1. checks that the archive is whole: against the .sha256 beside it, when
#      there is one, and by the packer's own test;
#   2. reads the package's build record for its commit, time and flags;
#   3. builds that commit, exported from the clone, in a scratch folder, with
#      the record's SOURCE_DATE_EPOCH and flags and with nothing else of the
#      caller's environment that changes a build (the ZIP with MinGW-w64);
#   4. compares the bytes.
# The same bytes: a line that says so, and status 0. Otherwise status 1,
# after each line of either record that the other lacks and each entry of
# the archive that differs. A package that cannot be checked ends the
# check at once with one line that says what is wrong and what to do.
# SCRATCH may name the scratch folder (build-check-package in the clone by
# default); of it, only the folders the check makes are emptied, so a
# package kept there is never lost.
cmake_minimum_required(VERSION 3.21)
include("${CMAKE_CURRENT_LIST_DIR}/record.cmake")
get_filename_component(repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT SCRATCH)
  set(SCRATCH "${repo}/build-check-package")
endif()
get_filename_component(SCRATCH "${SCRATCH}" ABSOLUTE)

# A check that cannot go on ends with one line, message(FATAL_ERROR " ..."),
# called where it stops: the leading space keeps CMake from folding the line,
# and a call from a function or macro would add CMake's call stack below it.

function(say text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${text}")
endfunction()

# The first line of a tool's message, for a line of ours.
function(first_line var text)
  string(STRIP "${text}" text)
  string(REGEX MATCH "^[^\n]*" line "${text}")
  set(${var} "${line}" PARENT_SCOPE)
endfunction()

if(NOT PACKAGE)
  message(FATAL_ERROR " PACKAGE must name the package to check: \
cmake -DPACKAGE=<the .tar.gz or .zip> -P cmake/check-package.cmake")
endif()
get_filename_component(PACKAGE "${PACKAGE}" ABSOLUTE)
if(NOT EXISTS "${PACKAGE}")
  message(FATAL_ERROR " ${PACKAGE} does not exist: name a razeni .tar.gz or .zip that does")
endif()
if(IS_DIRECTORY "${PACKAGE}")
  message(FATAL_ERROR " ${PACKAGE} is a folder: name a razeni .tar.gz or .zip")
endif()
get_filename_component(name "${PACKAGE}" NAME)
if(name MATCHES "^(.+)\\.tar\\.gz$")
  set(kind linux)
elseif(name MATCHES "^(.+)\\.zip$")
  set(kind windows)
else()
  message(FATAL_ERROR " ${name} is neither a .tar.gz nor a .zip: name a razeni package")
endif()

# The folders the check works in. A package inside one of them is copied
# out first, with its .sha256, so that emptying the folder does not take it.
set(work_folders package sources out rebuilt)
foreach(folder IN LISTS work_folders)
  string(FIND "${PACKAGE}" "${SCRATCH}/${folder}/" at)
  if(at EQUAL 0)
    set(kept "${SCRATCH}/kept")
    file(REMOVE_RECURSE "${kept}")
    file(COPY "${PACKAGE}" DESTINATION "${kept}")
    if(EXISTS "${PACKAGE}.sha256")
      file(COPY "${PACKAGE}.sha256" DESTINATION "${kept}")
    endif()
    set(PACKAGE "${kept}/${name}")
    break()
  endif()
endforeach()
foreach(folder IN LISTS work_folders)
  file(REMOVE_RECURSE "${SCRATCH}/${folder}")
endforeach()

# 1. The archive is whole.
set(damaged "${name} is damaged")
set(again "get the package again")
if(EXISTS "${PACKAGE}.sha256")
  file(READ "${PACKAGE}.sha256" listed)
  file(SHA256 "${PACKAGE}" sum)
  if(NOT listed MATCHES "^([0-9a-f]+) ")
    message(FATAL_ERROR " ${name}.sha256 holds no SHA-256 sum: ${again}, with its .sha256")
  elseif(NOT CMAKE_MATCH_1 STREQUAL sum)
    message(FATAL_ERROR " ${damaged}: its SHA-256 is not the one in ${name}.sha256; ${again}")
  endif()
endif()
if(kind STREQUAL "linux")
  # The packing writes gzip's header without a name or a time, so one byte
  # of it that differs is damage or another packer.
  file(READ "${PACKAGE}" header LIMIT 10 HEX)
  if(NOT header STREQUAL "1f8b0800000000000203")
    message(FATAL_ERROR " ${damaged}: its gzip header is not the one razeni's packing \
writes; ${again}")
  endif()
  set(test_command gzip -t)
else()
  set(test_command unzip -tqq)
endif()
list(GET test_command 0 tester)
find_program(tester_path ${tester})
if(tester_path)
  list(REMOVE_AT test_command 0)
  execute_process(COMMAND "${tester_path}" ${test_command} "${PACKAGE}" OUTPUT_VARIABLE out
                  ERROR_VARIABLE out RESULT_VARIABLE failed)
  if(failed)
    first_line(why "${out}")
    message(FATAL_ERROR " ${damaged}: ${tester} ${test_command} says '${why}'; ${again}")
  endif()
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E make_directory "${SCRATCH}/package")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${PACKAGE}"
                WORKING_DIRECTORY "${SCRATCH}/package" ERROR_VARIABLE out RESULT_VARIABLE failed)
if(failed)
  first_line(why "${out}")
  message(FATAL_ERROR " ${damaged}: it cannot be unpacked ('${why}'); ${again}")
endif()

# 2. The record.
file(GLOB_RECURSE package_record "${SCRATCH}/package/build-record.txt")
if(NOT package_record)
  message(FATAL_ERROR " ${name} holds no build-record.txt: it is not a razeni package")
endif()
list(GET package_record 0 package_record)
foreach(key commit SOURCE_DATE_EPOCH)
  file(STRINGS "${package_record}" line REGEX "^${key}: ")
  if(NOT line)
    message(FATAL_ERROR " the build record of ${name} has no '${key}:' line: \
the package cannot be built again to compare")
  endif()
endforeach()
razeni_record_value(commit "${package_record}" commit)
razeni_record_value(epoch "${package_record}" SOURCE_DATE_EPOCH)
if(commit MATCHES "uncommitted changes")
  message(FATAL_ERROR " ${name} was built from a tree with uncommitted changes, which no \
commit holds: it cannot be built again to compare")
endif()
if(NOT commit MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR " ${name} names no commit (${commit}): it cannot be built again to compare")
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR " the build record of ${name} gives SOURCE_DATE_EPOCH '${epoch}', \
not a number of seconds: the package cannot be built again to compare")
endif()
# The flags as given; a record made before it named them gave none.
set(given "")
foreach(variable CXXFLAGS LDFLAGS)
  file(STRINGS "${package_record}" line REGEX "^${variable}: ")
  set(value "")
  if(line)
    razeni_record_value(value "${package_record}" ${variable})
  endif()
  if(value STREQUAL "none")
    set(value "")
  endif()
  list(APPEND given "${variable}=${value}")
endforeach()

# 3. The commit, exported from the clone and built.
find_package(Git REQUIRED QUIET)
execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${repo}" rev-parse --is-shallow-repository
                OUTPUT_VARIABLE shallow ERROR_VARIABLE why RESULT_VARIABLE failed
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(failed)
  first_line(why "${why}")
  message(FATAL_ERROR " git cannot read ${repo}: ${why}")
endif()
execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${repo}" cat-file -e "${commit}^{commit}"
                RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
if(missing AND shallow STREQUAL "true")
  message(FATAL_ERROR " ${repo} does not hold commit ${commit}, which ${name} was built from, \
as the clone is shallow: git -C ${repo} fetch --unshallow, then check again")
elseif(missing)
  message(FATAL_ERROR " ${repo} does not hold commit ${commit}, which ${name} was built from: \
git -C ${repo} fetch origin ${commit}, then check again")
endif()

say("building commit ${commit} in ${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/sources")
set(export "${SCRATCH}/sources/${commit}.tar")
execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${repo}" archive "--output=${export}" "${commit}"
                ERROR_VARIABLE why RESULT_VARIABLE failed)
if(failed)
  first_line(why "${why}")
  message(FATAL_ERROR " git cannot export commit ${commit} from ${repo}: ${why}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${export}"
                WORKING_DIRECTORY "${SCRATCH}/sources" COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE "${export}")
# Nothing of the caller's environment that changes a build reaches it.
set(clean_env "${CMAKE_COMMAND}" -E env)
foreach(variable CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS MAKEFLAGS DESTDIR GIT_DIR GIT_WORK_TREE
                 CMAKE_GENERATOR CMAKE_GENERATOR_INSTANCE CMAKE_GENERATOR_PLATFORM
                 CMAKE_GENERATOR_TOOLSET CMAKE_TOOLCHAIN_FILE CMAKE_BUILD_TYPE
                 CMAKE_CONFIGURATION_TYPES CMAKE_CXX_COMPILER_LAUNCHER CMAKE_CXX_LINKER_LAUNCHER
                 CMAKE_EXPORT_COMPILE_COMMANDS CMAKE_BUILD_PARALLEL_LEVEL)
  list(APPEND clean_env --unset=${variable})
endforeach()
execute_process(COMMAND ${clean_env} "SOURCE_DATE_EPOCH=${epoch}" ${given}
                        "${CMAKE_COMMAND}" -DKIND=${kind} "-DSOURCE=${SCRATCH}/sources"
                        "-DBINARY=${SCRATCH}/out" -P "${CMAKE_CURRENT_LIST_DIR}/build-package.cmake"
                OUTPUT_QUIET RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR " the build of commit ${commit} failed, as said above; its log is \
${SCRATCH}/out/package.log")
endif()
set(rebuilt "${SCRATCH}/out/${name}")
if(NOT EXISTS "${rebuilt}")
  message(FATAL_ERROR " the build of commit ${commit} made no ${name}: is the package renamed?")
endif()

# 4. The bytes.
file(SHA256 "${PACKAGE}" sum)
file(SHA256 "${rebuilt}" rebuilt_sum)
if(sum STREQUAL rebuilt_sum)
  say("${name}: the same bytes as commit ${commit} built here")
  return()
endif()

# What the two builds were made with, line by line, both ways: for each kind
# of line that differs, the package's lines and this machine's.
file(MAKE_DIRECTORY "${SCRATCH}/rebuilt")
file(ARCHIVE_EXTRACT INPUT "${rebuilt}" DESTINATION "${SCRATCH}/rebuilt")
file(GLOB_RECURSE here_record "${SCRATCH}/rebuilt/build-record.txt")
file(STRINGS "${package_record}" package_lines)
file(STRINGS "${here_record}" here_lines)
set(keys "")
foreach(line IN LISTS package_lines here_lines)
  # The first line, "razeni VERSION", has no key: it is its own.
  string(REGEX MATCH "^[^:]*:" key "${line}")
  if(key STREQUAL "")
    set(key "${line}")
  endif()
  list(APPEND keys "${key}")
endforeach()
list(REMOVE_DUPLICATES keys)
foreach(key IN LISTS keys)
  foreach(side package here)
    set(${side}_of_key "")
    foreach(line IN LISTS ${side}_lines)
      string(FIND "${line}" "${key}" at)
      if(at EQUAL 0)
        list(APPEND ${side}_of_key "${line}")
      endif()
    endforeach()
  endforeach()
  if(package_of_key STREQUAL here_of_key)
    continue()
  endif()
  foreach(side package here)
    if(NOT ${side}_of_key)
      set(${side}_of_key "no '${key}' line")
    endif()
  endforeach()
  say("the package: ${package_of_key}")
  say("      here: ${here_of_key}")
endforeach()

# Which entries differ.
file(GLOB_RECURSE package_files LIST_DIRECTORIES false RELATIVE "${SCRATCH}/package"
     "${SCRATCH}/package/*")
file(GLOB_RECURSE here_files LIST_DIRECTORIES false RELATIVE "${SCRATCH}/rebuilt"
     "${SCRATCH}/rebuilt/*")
set(all ${package_files} ${here_files})
list(REMOVE_DUPLICATES all)
list(SORT all)
set(entries_differ FALSE)
foreach(entry IN LISTS all)
  if(NOT entry IN_LIST here_files)
    say("only in the package: ${entry}")
  elseif(NOT entry IN_LIST package_files)
    say("only here: ${entry}")
  else()
    file(SHA256 "${SCRATCH}/package/${entry}" a)
    file(SHA256 "${SCRATCH}/rebuilt/${entry}" b)
    if(a STREQUAL b)
      continue()
    endif()
    say("differs: ${entry}")
  endif()
  set(entries_differ TRUE)
endforeach()
if(NOT entries_differ)
  say("every entry is the same; the archive itself differs (the order, times or modes of \
its entries)")
endif()
message(FATAL_ERROR " ${name} is not what commit ${commit} gives when built here: \
the lines above say how")
