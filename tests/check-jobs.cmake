# The job limit that build-package.cmake takes from MAKEFLAGS, for each way
# in which a make or a packager writes it.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/jobs.cmake)
set(wrong "")
foreach(case "-j3=3" " -j3 --jobserver-auth=3,4=3" "kj3 --jobserver-auth=5,6=3" "-kj3=3"
             "--jobs=3=3" "-j 12=12" "-k --jobs=4=4" "k=" "-j=" "--jobserver-auth=3,4="
             "--no-print-directory=" "=")
  string(FIND "${case}" "=" at REVERSE)
  string(SUBSTRING "${case}" 0 ${at} flags)
  math(EXPR after "${at} + 1")
  string(SUBSTRING "${case}" ${after} -1 expected)
  razeni_make_jobs(jobs "${flags}")
  if(NOT jobs STREQUAL expected)
    string(APPEND wrong "\n  MAKEFLAGS '${flags}' gives '${jobs}', not '${expected}'")
  endif()
endforeach()
if(wrong)
  message(FATAL_ERROR "the job limit is read wrongly:${wrong}")
endif()
