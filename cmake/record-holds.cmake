# Run by an install before it installs anything: makes sure that the build
# record, made at the link of the program, still holds, as the install takes
# the README and the licence from the sources as they are now and the
# package's times from the record. It writes what the record would say now
# into a file of its own and stops, naming the lines that changed, where the
# two differ.
#
# Set by the install script: RAZENI_RECORD, the record; RAZENI_RECORD_ARGS,
# the arguments of build-record.cmake but RECORD and BUILD_TYPE; and
# RAZENI_BUILD, the build folder.
include("${CMAKE_CURRENT_LIST_DIR}/record.cmake")
set(again "build again with cmake --build ${RAZENI_BUILD}, then install or package")
if(NOT EXISTS "${RAZENI_RECORD}")
  message(FATAL_ERROR " ${RAZENI_RECORD} was never made, as the program was never built: "
                      "${again}")
endif()
# Sources that name no commit take the time of the link, which no later run
# can know again: that time is the record's.
set(epoch "")
razeni_record_value(commit "${RAZENI_RECORD}" commit)
if(commit MATCHES "^none")
  razeni_record_epoch(link_time "${RAZENI_RECORD}")
  set(epoch "SOURCE_DATE_EPOCH=${link_time}")
endif()
string(RANDOM LENGTH 12 suffix)
set(now "${RAZENI_BUILD}/build-record-at-install-${suffix}.txt")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env ${epoch} "${CMAKE_COMMAND}"
                        "-DBUILD_TYPE=${CMAKE_INSTALL_CONFIG_NAME}" "-DRECORD=${now}"
                        ${RAZENI_RECORD_ARGS} COMMAND_ERROR_IS_FATAL ANY)
razeni_record_changes(changes "${RAZENI_RECORD}" "${now}")
file(REMOVE "${now}" "${now}.lock")
if(changes)
  message(FATAL_ERROR " ${RAZENI_RECORD} no longer holds: ${changes}; ${again}")
endif()
