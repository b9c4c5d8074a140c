# Checks a package against a build of its commit on this machine:
#   cmake -DPACKAGE=<the .tar.gz or .zip> -P cmake/check-package.cmake
# run in a clone that holds the package's commit. It reads the package's
# build record, builds that commit in a scratch folder with the record's
# SOURCE_DATE_EPOCH (the ZIP with MinGW-w64) and compares the bytes. The same
# bytes: a line that says so, and status 0. Otherwise status 1, after each
# line of the record in which this machine's build differs (a compiler, a
# library, the flags) and each entry of the archive that differs. SCRATCH
# may name the scratch folder; it is emptied first.
cmake_minimum_required(VERSION 3.21)
get_filename_component(repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT SCRATCH)
  set(SCRATCH "${repo}/build-check-package")
endif()
if(NOT PACKAGE OR NOT EXISTS "${PACKAGE}")
  message(FATAL_ERROR "PACKAGE must name a razeni .tar.gz or .zip; '${PACKAGE}' is none")
endif()
get_filename_component(PACKAGE "${PACKAGE}" ABSOLUTE)
get_filename_component(name "${PACKAGE}" NAME)
if(name MATCHES "^(.+)\\.tar\\.gz$")
  set(kind linux)
elseif(name MATCHES "^(.+)\\.zip$")
  set(kind windows)
else()
  message(FATAL_ERROR "${name} is neither a .tar.gz nor a .zip")
endif()
set(top "${CMAKE_MATCH_1}")

function(say text)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${text}")
endfunction()

# The record of an unpacked archive, as a list of its lines.
function(read_record var folder)
  file(GLOB_RECURSE found "${folder}/build-record.txt")
  if(NOT found)
    message(FATAL_ERROR "${name} holds no build-record.txt: it is not a razeni package")
  endif()
  list(GET found 0 found)
  file(STRINGS "${found}" lines)
  set(${var} "${lines}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${SCRATCH}")
file(ARCHIVE_EXTRACT INPUT "${PACKAGE}" DESTINATION "${SCRATCH}/package")
read_record(record "${SCRATCH}/package")
list(FILTER record INCLUDE REGEX "^(commit|SOURCE_DATE_EPOCH): ")
list(GET record 0 commit)
list(GET record 1 epoch)
string(REPLACE "commit: " "" commit "${commit}")
string(REPLACE "SOURCE_DATE_EPOCH: " "" epoch "${epoch}")
if(commit MATCHES "uncommitted changes")
  message(FATAL_ERROR "${name} was built from a tree with uncommitted changes, which no "
                      "commit holds: it cannot be built again to compare")
endif()
if(NOT commit MATCHES "^[0-9a-f]+$")
  message(FATAL_ERROR "${name} names no commit (${commit}): it cannot be built again to compare")
endif()

find_package(Git REQUIRED QUIET)
execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${repo}" cat-file -e "${commit}^{commit}"
                RESULT_VARIABLE missing OUTPUT_QUIET ERROR_QUIET)
if(missing)
  message(FATAL_ERROR "${repo} does not hold commit ${commit}, which ${name} was built from: "
                      "fetch it (git fetch) and check again")
endif()

say("building commit ${commit} in ${SCRATCH}")
execute_process(COMMAND "${GIT_EXECUTABLE}" clone --quiet --no-checkout "${repo}"
                        "${SCRATCH}/sources" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SCRATCH}/sources" checkout --quiet --detach
                        "${commit}" COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "SOURCE_DATE_EPOCH=${epoch}"
                        "${CMAKE_COMMAND}" -DKIND=${kind} "-DSOURCE=${SCRATCH}/sources"
                        "-DBINARY=${SCRATCH}/out" -P "${CMAKE_CURRENT_LIST_DIR}/build-package.cmake"
                COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
set(rebuilt "${SCRATCH}/out/${name}")
if(NOT EXISTS "${rebuilt}")
  message(FATAL_ERROR "the build of ${commit} made no ${name}: is the package renamed?")
endif()

file(SHA256 "${PACKAGE}" sum)
file(SHA256 "${rebuilt}" rebuilt_sum)
if(sum STREQUAL rebuilt_sum)
  say("${name}: the same bytes as commit ${commit} built here")
  return()
endif()

# What the two builds were made with, line by line.
file(ARCHIVE_EXTRACT INPUT "${rebuilt}" DESTINATION "${SCRATCH}/rebuilt")
read_record(package_lines "${SCRATCH}/package")
read_record(here_lines "${SCRATCH}/rebuilt")
foreach(line IN LISTS package_lines)
  if(NOT line IN_LIST here_lines)
    string(REGEX MATCH "^[^:]*:" key "${line}")
    set(here "")
    foreach(other IN LISTS here_lines)
      if(other MATCHES "^[^:]*:" AND CMAKE_MATCH_0 STREQUAL key)
        list(APPEND here "${other}")
      endif()
    endforeach()
    if(NOT here)
      set(here "nothing of the kind")
    endif()
    say("the package: ${line}")
    say("      here: ${here}")
  endif()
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
  say("every entry is the same; the archive itself differs (the order, times or modes of its entries)")
endif()
message(FATAL_ERROR "${name} is not what commit ${commit} gives when built here")
