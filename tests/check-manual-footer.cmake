# Fails unless the manual page MANUAL, rendered by GROFF, ends with the footer
# "razeni VERSION", the day of the build record RECORD's SOURCE_DATE_EPOCH
# (UTC), and "RAZENI(1)".
cmake_minimum_required(VERSION 3.21)
include("${CMAKE_CURRENT_LIST_DIR}/../cmake/record.cmake")
razeni_record_epoch(epoch "${RECORD}")
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP day "%Y-%m-%d" UTC)
execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${MANUAL}" OUTPUT_VARIABLE page
                COMMAND_ERROR_IS_FATAL ANY)
string(STRIP "${page}" page)
string(REGEX MATCH "[^\n]*$" footer "${page}")
string(REPLACE "." "\\." version "${VERSION}")
if(NOT footer MATCHES "^razeni ${version} +${day} +RAZENI\\(1\\)$")
  message(FATAL_ERROR "the manual's footer is '${footer}', not razeni ${VERSION}, ${day} "
                      "(SOURCE_DATE_EPOCH ${epoch}) and RAZENI(1)")
endif()
message(STATUS "footer: ${footer}")
