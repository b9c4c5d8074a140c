# Writes the build record that every package carries: what was built, from
# which commit, when, and with what. Run at install time, so that it names the
# commit being packaged, not the one that was checked out at configure time.
#
# Set by the caller: RECORD (the file to write), SOURCE_DIR, GIT (may be
# empty), VERSION, COMPILER, CMAKE_USED, BUILD_TYPE.
#
# The time of the build is SOURCE_DATE_EPOCH when that is set; otherwise the
# time of the last commit, so that two builds of one commit give the same
# bytes with nothing exported; outside a git checkout, the present time. The
# archives take their time from this record, so both always agree.

set(epoch "$ENV{SOURCE_DATE_EPOCH}")
if(NOT epoch STREQUAL "" AND NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH is '${epoch}', not a number of seconds")
endif()

set(commit "")
if(GIT AND EXISTS "${SOURCE_DIR}/.git")
  execute_process(COMMAND "${GIT}" -C "${SOURCE_DIR}" log -1 --format=%H%n%ct
                  OUTPUT_VARIABLE head OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE failed ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT failed)
    # Untracked files count too: a source not yet added still builds.
    execute_process(COMMAND "${GIT}" --no-optional-locks -C "${SOURCE_DIR}" status --porcelain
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
    if(epoch STREQUAL "")
      list(GET head 1 epoch)
    endif()
    if(NOT changes STREQUAL "")
      string(APPEND commit ", with uncommitted changes")
    endif()
  endif()
endif()
if(commit STREQUAL "")
  set(commit "none, the sources were not a git checkout")
endif()
if(epoch STREQUAL "")
  string(TIMESTAMP epoch "%s" UTC)
endif()

file(WRITE "${RECORD}"
     "razeni ${VERSION}\n"
     "commit: ${commit}\n"
     "SOURCE_DATE_EPOCH: ${epoch}\n"
     "compiler: ${COMPILER}\n"
     "CMake: ${CMAKE_USED}\n"
     "build type: ${BUILD_TYPE}\n")
