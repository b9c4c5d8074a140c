# Reads the build record that build-record.cmake writes, one "key: value"
# line for each thing the build was made from or with; and writes what a
# build writes every time, the record and the manual among it.
cmake_policy(VERSION 3.21)

# razeni_record_value(VAR RECORD KEY): VAR is the value of the line of the
# record file RECORD that starts with "KEY: "; a record without such a line
# is an error that names the key.
function(razeni_record_value var record key)
  file(STRINGS "${record}" lines REGEX "^${key}: ")
  if(NOT lines)
    message(FATAL_ERROR "the build record ${record} has no line '${key}: '")
  endif()
  list(GET lines 0 line)
  string(LENGTH "${key}: " start)
  string(SUBSTRING "${line}" ${start} -1 value)
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# razeni_record_epoch(VAR RECORD): VAR is the record's SOURCE_DATE_EPOCH, a
# count of seconds, the time everything the build writes takes.
function(razeni_record_epoch var record)
  razeni_record_value(epoch "${record}" SOURCE_DATE_EPOCH)
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "the build record ${record} gives SOURCE_DATE_EPOCH '${epoch}', "
                        "not a number of seconds")
  endif()
  set(${var} "${epoch}" PARENT_SCOPE)
endfunction()

# razeni_write_if_changed(FILE TEXT): FILE holds TEXT, as it is, written
# only when it held something else, so that what depends on it is made
# again only then.
function(razeni_write_if_changed file text)
  set(written "")
  if(EXISTS "${file}")
    file(READ "${file}" written)
  endif()
  if(NOT written STREQUAL text)
    file(WRITE "${file}" "${text}")
  endif()
endfunction()
