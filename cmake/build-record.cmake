# Writes the build record that every package carries: what was built, from
# which commit, when, and with which tools and flags. A build runs it before
# the program's link, into build-record-now.txt, which the link copies to
# build-record.txt.
#
# Set by the caller: RECORD (the file to write), SOURCE_DIR, GIT (may be
# empty), VERSION, CXX (the compiler), WINDOWS (whether the program is
# razeni.exe), FLAGS_DIR (where flags-BUILD_TYPE.txt holds the build type's
# flags), CMAKE_USED, BUILD_TYPE, STATIC_RUNTIME, LINKED_STRIPPED and
# FOLDERS_MAPPED (yes or no: whether the linker stripped the program, and
# whether the folders are mapped out of the debugging information), and
# GROFF (may be empty), which renders the Windows package's manual as text.
#
# The time of the build is SOURCE_DATE_EPOCH when that is set; otherwise the
# time of the commit, so that two builds of one commit give the same bytes
# with nothing exported; for sources that are neither a checkout nor an
# export of a commit, the present time. The archives take their time from
# this record, so both always agree.

# Two runs on one file at once, as two builds of one folder, take turns.
file(LOCK "${RECORD}.lock" GUARD PROCESS TIMEOUT 120)

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch STREQUAL "" AND NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', not a number of seconds")
endif()

# The commit and its time: in an export made by git archive, from the line
# that git wrote into commit.txt, also where the export is committed into a
# repository of its own, as a packaging repository keeps it; in a checkout,
# from git.
set(commit "")
set(commit_time "")
file(READ "${SOURCE_DIR}/cmake/commit.txt" exported)
if(exported MATCHES "^([0-9a-f]+) ([0-9]+)\n?$")
  set(commit "${CMAKE_MATCH_1}")
  set(commit_time "${CMAKE_MATCH_2}")
  # A release carries the sums of its files: sources patched since, as a
  # distribution's patches do, are marked, as a checkout's changes are.
  if(EXISTS "${SOURCE_DIR}/sources.sha256")
    file(STRINGS "${SOURCE_DIR}/sources.sha256" sums)
    set(changed "")
    foreach(line IN LISTS sums)
      if(line MATCHES "^([0-9a-f]+)  (.+)$")
        set(released "${CMAKE_MATCH_1}")
        set(file "${CMAKE_MATCH_2}")
        set(sum "missing")
        if(EXISTS "${SOURCE_DIR}/${file}")
          file(SHA256 "${SOURCE_DIR}/${file}" sum)
        endif()
        if(NOT sum STREQUAL released)
          string(APPEND changed "${sum}  ${file}\n")
        endif()
      endif()
    endforeach()
    if(NOT changed STREQUAL "")
      string(SHA256 mark "${changed}")
      string(APPEND commit ", with uncommitted changes of sources sha256 ${mark}")
    endif()
  endif()
elseif(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%H%n%ct
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT failed)
    # The tracked files' changes only, as a patch that no setting of the
    # user's can reshape, so that the same change always gives the same mark
    # and an untracked file, such as a build folder, none.
    execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE_DIR}" -c core.quotePath=true
                            diff --no-ext-diff --no-textconv --no-color --no-renames --binary
                            --full-index --diff-algorithm=myers --no-indent-heuristic -U3
                            --src-prefix=a/ --dst-prefix=b/ --no-relative -O/dev/null HEAD --
                    OUTPUT_VARIABLE changes
                    RESULT_VARIABLE failed ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
  endif()
  if(failed)
    # An install must not fail for the record's sake (git refuses, say, a
    # checkout that another user owns), but the record must not lie either.
    message(WARNING "git cannot read ${SOURCE_DIR}, so the build record names no commit: ${why}")
    set(commit "unknown, git could not read the checkout")
  else()
    string(REPLACE "\n" ";" head "${head}")
    list(GET head 0 commit)
    list(GET head 1 commit_time)
    if(NOT changes STREQUAL "")
      string(SHA256 mark "${changes}")
      string(APPEND commit ", with uncommitted changes of diff sha256 ${mark}")
    endif()
  endif()
else()
  message(WARNING "${SOURCE_DIR} is neither a git checkout nor a git archive of a commit: "
                  "the build record names no commit, and the build takes the present time")
  set(commit "none, the sources were not a git checkout")
endif()
if(epoch STREQUAL "")
  set(epoch "${commit_time}")
endif()
if(epoch STREQUAL "")
  string(TIMESTAMP epoch "%s" UTC)
endif()

# The first line a command prints, or "unknown".
function(first_line var)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE out ERROR_QUIET RESULT_VARIABLE failed)
  string(REGEX MATCH "^[^\n]*" line "${out}")
  if(failed OR line STREQUAL "")
    set(line unknown)
  endif()
  set(${var} "${line}" PARENT_SCOPE)
endfunction()

# The package that holds a file, as "name version", where dpkg knows it.
find_program(DPKG_QUERY dpkg-query)
function(package_of var file)
  set(${var} "" PARENT_SCOPE)
  if(NOT DPKG_QUERY OR NOT IS_ABSOLUTE "${file}" OR NOT EXISTS "${file}")
    return()
  endif()
  get_filename_component(file "${file}" REALPATH)
  execute_process(COMMAND "${DPKG_QUERY}" -S "${file}" OUTPUT_VARIABLE owner ERROR_QUIET
                  RESULT_VARIABLE failed)
  if(failed OR NOT owner MATCHES "^([^:, ]+)(:[^:, ]+)?: ")
    return()
  endif()
  set(name "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  execute_process(COMMAND "${DPKG_QUERY}" -W -f=\${Version} "${name}" OUTPUT_VARIABLE version
                  ERROR_QUIET RESULT_VARIABLE failed)
  if(NOT failed AND NOT version STREQUAL "")
    set(${var} "${CMAKE_MATCH_1} ${version}" PARENT_SCOPE)
  endif()
endfunction()

# Where the compiler finds a file or a tool; empty when it cannot say.
function(compiler_finds var option name)
  execute_process(COMMAND "${CXX}" ${option}=${name} OUTPUT_VARIABLE path ERROR_QUIET
                  OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
  if(failed OR NOT IS_ABSOLUTE "${path}")
    # The compiler names a tool that it runs from PATH.
    find_program(path_found NAMES ${name} NO_CACHE)
    set(path "${path_found}")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()

first_line(compiler "${CXX}" --version)
# The command by its name, as CXX gives it, which a check of the package
# finds on its own PATH.
get_filename_component(compiler_command "${CXX}" NAME)
package_of(compiler_package "${CXX}")
compiler_finds(linker -print-prog-name ld)
package_of(binutils "${linker}")
if(binutils STREQUAL "")
  first_line(binutils "${linker}" --version)
endif()
if(WINDOWS)
  # The runtime that MinGW-w64 links into razeni.exe.
  compiler_finds(runtime -print-file-name libmsvcrt.a)
  package_of(c_library "${runtime}")
  set(c_library_name "MinGW-w64 runtime")
else()
  compiler_finds(runtime -print-file-name libc.a)
  package_of(c_library "${runtime}")
  if(c_library STREQUAL "")
    first_line(c_library ldd --version)
  endif()
  set(c_library_name "C library")
endif()
foreach(value compiler_package c_library)
  if(${value} STREQUAL "")
    set(${value} unknown)
  endif()
endforeach()

# What packs the archive (cmake/reproducible-archive.cmake).
if(WINDOWS)
  set(packers zip)
else()
  set(packers tar gzip)
endif()
set(packed "")
foreach(packer IN LISTS packers)
  find_program(path_${packer} ${packer} NO_CACHE)
  if(NOT path_${packer})
    set(line "${packer} is missing: CPack's own archive")
  elseif(packer STREQUAL "zip")
    # Info-ZIP tells its version below a rule.
    execute_process(COMMAND "${path_zip}" -v OUTPUT_VARIABLE out ERROR_QUIET)
    string(REGEX MATCH "This is Zip [^ ]+" line "${out}")
  else()
    first_line(line "${path_${packer}}" --version)
  endif()
  string(APPEND packed "packed by: ${line}\n")
endforeach()

# What renders the ZIP's text manual; a Unix package carries the page itself.
set(manual_line "")
if(WINDOWS)
  package_of(groff "${GROFF}")
  if(groff STREQUAL "" AND GROFF)
    first_line(groff "${GROFF}" --version)
  elseif(groff STREQUAL "")
    set(groff "missing: no text manual")
  endif()
  set(manual_line "manual rendered by: ${groff}\n")
endif()

# The generated lines keep a space for every part that is empty. A flag that
# names the build's folders, as dpkg-buildflags' -ffile-prefix-map does,
# names them as [build] and [sources], and a folder above them as below, so
# that the record is the same in any folder; a check of the package puts
# its own folders back.
file(READ "${FLAGS_DIR}/flags-${BUILD_TYPE}.txt" flags)
get_filename_component(sources "${SOURCE_DIR}" REALPATH)
get_filename_component(build "${FLAGS_DIR}" REALPATH)
string(LENGTH "${sources}" sources_length)
string(LENGTH "${build}" build_length)
# A prefix map whose old folder holds the sources or the build folder, one or
# two levels up, as makepkg's $srcdir does, or dpkg-buildflags run from a
# parent folder, names it by the levels: [sources]/.. for the parent. A
# folder further up is a layout of its own, not a distribution's, and is
# written as it is.
function(razeni_above result path)
  # The folders themselves are named below, before any folder above them:
  # debhelper builds in obj-<triplet> inside the sources, whose map names
  # the sources, the build folder's parent too.
  set(${result} "" PARENT_SCOPE)
  if(path STREQUAL sources OR path STREQUAL build)
    return()
  endif()
  foreach(name sources build)
    set(folder "${${name}}")
    set(up "")
    foreach(level 1 2)
      get_filename_component(folder "${folder}" DIRECTORY)
      string(APPEND up "/..")
      if(folder STREQUAL path AND NOT folder STREQUAL "/")
        set(${result} "[${name}]${up}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
endfunction()
string(REGEX MATCHALL "-f[a-z]+-prefix-map=[^= \n]+=" maps "${flags}")
foreach(map IN LISTS maps)
  string(REGEX REPLACE "^(-f[a-z]+-prefix-map=)(.*)=$" "\\1" option "${map}")
  string(REGEX REPLACE "^(-f[a-z]+-prefix-map=)(.*)=$" "\\2" old "${map}")
  get_filename_component(real "${old}" REALPATH)
  razeni_above(above "${real}")
  if(above)
    string(REPLACE " ${map}" " ${option}${above}=" flags "${flags}")
  endif()
endforeach()
if(build_length GREATER sources_length)
  string(REPLACE "${build}" "[build]" flags "${flags}")
  string(REPLACE "${sources}" "[sources]" flags "${flags}")
else()
  string(REPLACE "${sources}" "[sources]" flags "${flags}")
  string(REPLACE "${build}" "[build]" flags "${flags}")
endif()
# Where the folders are not mapped, a flag's map of the sources, or of a
# folder above them, names the build folder too wherever it lies beside
# them, as debhelper's obj-<triplet> or makepkg's $srcdir/build: the record
# says where, so that a check builds in the same place; further off, as for
# the maps above, it is a layout of its own. With the folders mapped, the
# place changes no byte.
set(place_line "")
if(FOLDERS_MAPPED STREQUAL "no")
  file(RELATIVE_PATH place "${sources}" "${build}")
  set(below "${place}")
  foreach(level 1 2)
    if(below MATCHES "^\\.\\./")
      string(SUBSTRING "${below}" 3 -1 below)
    endif()
  endforeach()
  if(below MATCHES "^[A-Za-z0-9._+/-]+$" AND NOT below MATCHES "(^|/)\\.\\.?(/|$)")
    set(place_line "build folder: [sources]/${place}\n")
  else()
    set(place_line "build folder: elsewhere\n")
  endif()
endif()
string(REGEX REPLACE "  +" " " flags "${flags}")
string(REGEX REPLACE ": \n" ": none\n" flags "${flags}")
string(REGEX REPLACE " \n" "\n" flags "${flags}")

# Written only when it changes, as a build writes it every time, and as it
# is: a flag's @ or ${} is no variable.
string(CONCAT record
     "razeni ${VERSION}\n"
     "commit: ${commit}\n"
     "SOURCE_DATE_EPOCH: ${epoch}\n"
     "compiler: ${compiler}\n"
     "compiler command: ${compiler_command}\n"
     "compiler package: ${compiler_package}\n"
     "${c_library_name}: ${c_library}\n"
     "binutils: ${binutils}\n"
     "${flags}"
     "${packed}"
     "${manual_line}"
     "CMake: ${CMAKE_USED}\n"
     "build type: ${BUILD_TYPE}\n"
     "static runtime: ${STATIC_RUNTIME}\n"
     "linked stripped: ${LINKED_STRIPPED}\n"
     "folders mapped: ${FOLDERS_MAPPED}\n"
     "${place_line}")
include("${CMAKE_CURRENT_LIST_DIR}/record.cmake")
razeni_write_if_changed("${RECORD}" "${record}")
