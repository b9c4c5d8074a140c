# Makes the source release of the commit checked out in this clone:
#   cmake -DOUT=<folder> -P cmake/source-release.cmake
# leaves in OUT (build-release in the clone by default) razeni-VERSION.tar.gz,
# whose one top folder is razeni-VERSION/, and its SHA-256 sum beside it, in
# the form sha256sum -c reads. It is git archive of HEAD, which names the
# commit in cmake/commit.txt, with sources.sha256, the sums of its files,
# packed with settings of its own and compressed
# by gzip without a name or a time, so one commit gives the same bytes every
# time. A tree with uncommitted changes is refused: no commit holds them.
cmake_minimum_required(VERSION 3.21)
get_filename_component(repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT OUT)
  set(OUT "${repo}/build-release")
endif()
get_filename_component(OUT "${OUT}" ABSOLUTE)
file(STRINGS "${repo}/CMakeLists.txt" project REGEX "^project\\(razeni VERSION [0-9.]+$")
string(REGEX REPLACE ".* VERSION " "" version "${project}")
set(name razeni-${version})
foreach(tool git gzip)
  find_program(${tool}_path ${tool} NO_CACHE)
  if(NOT ${tool}_path)
    message(FATAL_ERROR " ${tool} is missing, with which the release is made: install it, then "
                        "make the release again")
  endif()
endforeach()
execute_process(COMMAND "${git_path}" -C "${repo}" status --porcelain --untracked-files=no
                OUTPUT_VARIABLE changes RESULT_VARIABLE failed ERROR_VARIABLE why)
if(failed)
  message(FATAL_ERROR " git cannot read ${repo}: ${why}")
elseif(NOT changes STREQUAL "")
  message(FATAL_ERROR " ${repo} has uncommitted changes, which no commit holds: commit them, "
                      "then make the release again")
endif()
file(MAKE_DIRECTORY "${OUT}")
set(git_archive "${git_path}" -C "${repo}" -c tar.umask=0022 -c core.autocrlf=false archive
                --format=tar)
# The release carries the sums of its files as it holds them, in
# sources.sha256 at its top, so that a build of sources patched since can
# say so in its record. They are taken from the export, whose commit.txt
# git has filled in.
set(files "${OUT}/${name}.files")
file(REMOVE_RECURSE "${files}")
file(MAKE_DIRECTORY "${files}")
execute_process(COMMAND ${git_archive} --output=${files}.tar HEAD RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR " git cannot export HEAD of ${repo}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${files}.tar" WORKING_DIRECTORY "${files}")
file(GLOB_RECURSE exported RELATIVE "${files}" "${files}/*")
list(SORT exported)
set(sums "")
foreach(file IN LISTS exported)
  file(SHA256 "${files}/${file}" sum)
  string(APPEND sums "${sum}  ${file}\n")
endforeach()
file(REMOVE_RECURSE "${files}" "${files}.tar")
file(MAKE_DIRECTORY "${files}")
file(WRITE "${files}/sources.sha256" "${sums}")
execute_process(COMMAND ${git_archive} --prefix=${name}/ --add-file=${files}/sources.sha256 HEAD
                COMMAND "${gzip_path}" -9 --no-name
                OUTPUT_FILE "${OUT}/${name}.tar.gz" RESULTS_VARIABLE results)
file(REMOVE_RECURSE "${files}")
if(NOT results STREQUAL "0;0")
  message(FATAL_ERROR " the release could not be packed (git and gzip ended with ${results})")
endif()
file(SHA256 "${OUT}/${name}.tar.gz" sum)
file(WRITE "${OUT}/${name}.tar.gz.sha256" "${sum}  ${name}.tar.gz\n")
message(STATUS "${OUT}/${name}.tar.gz")
