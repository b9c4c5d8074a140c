# The job limit of a build that another build or a make runs, so that a
# packager's limit holds all the way down:
#   razeni_jobs(VARIABLE): CMAKE_BUILD_PARALLEL_LEVEL where it is a number,
#   else the -j of a make's flags in MAKEFLAGS, else every core;
#   cmake -P cmake/jobs.cmake prints the same.
# razeni_make_jobs(VARIABLE MAKEFLAGS): the limit that a make's flags give,
# or "" for none. make writes -j3 (with its own " --jobserver-auth=…" after
# it) or, with other one-letter flags, kj3; by hand one writes -kj3 or
# --jobs=3 too. A -j without a number sets no limit.
function(razeni_make_jobs variable flags)
  set(jobs "")
  if(flags MATCHES "(^| )--jobs[= ]([0-9]+)")
    set(jobs ${CMAKE_MATCH_2})
  elseif(flags MATCHES "(^| )-?[a-zA-Z]*j *([0-9]+)")
    set(jobs ${CMAKE_MATCH_2})
  endif()
  set(${variable} "${jobs}" PARENT_SCOPE)
endfunction()

function(razeni_jobs variable)
  razeni_make_jobs(jobs "$ENV{MAKEFLAGS}")
  if("$ENV{CMAKE_BUILD_PARALLEL_LEVEL}" MATCHES "^[0-9]+$")
    set(jobs $ENV{CMAKE_BUILD_PARALLEL_LEVEL})
  elseif(jobs STREQUAL "")
    cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  endif()
  set(${variable} "${jobs}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  razeni_jobs(jobs)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${jobs}")
endif()
