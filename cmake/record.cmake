# Reads the build record that build-record.cmake writes, one "key: value"
# line for each thing the build was made from or with.
# An install script, which sets no policies, includes this too.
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

# razeni_record_changes(VAR MADE NOW): VAR tells how the record NOW differs
# from the record MADE, line by line, as "'<made>' is now '<now>'" for each
# line of MADE that NOW lacks, and the lines NOW adds; empty when they are
# the same.
function(razeni_record_changes var made now)
  file(STRINGS "${made}" made_lines)
  file(STRINGS "${now}" now_lines)
  set(changes "")
  foreach(line IN LISTS made_lines)
    if(NOT line IN_LIST now_lines)
      # The line of the same key now, if there is one.
      string(REGEX MATCH "^[^:]*: " key "${line}")
      set(instead "no such line")
      foreach(new IN LISTS now_lines)
        if(NOT key STREQUAL "" AND new MATCHES "^${key}" AND NOT new IN_LIST made_lines)
          set(instead "'${new}'")
          break()
        endif()
      endforeach()
      list(APPEND changes "'${line}' is now ${instead}")
    endif()
  endforeach()
  foreach(line IN LISTS now_lines)
    if(NOT line IN_LIST made_lines)
      string(REGEX MATCH "^[^:]*: " key "${line}")
      set(had FALSE)
      foreach(old IN LISTS made_lines)
        if(NOT key STREQUAL "" AND old MATCHES "^${key}")
          set(had TRUE)
        endif()
      endforeach()
      if(NOT had)
        list(APPEND changes "'${line}' is new")
      endif()
    endif()
  endforeach()
  list(JOIN changes "; " changes)
  set(${var} "${changes}" PARENT_SCOPE)
endfunction()
