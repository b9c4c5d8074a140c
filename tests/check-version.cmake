# Fails unless the version information in EXE, read back with WINDRES, names
# the project's VERSION everywhere it appears, and its four numbers FOUR
# (;-separated) where Windows wants four.
cmake_minimum_required(VERSION 3.21)
execute_process(COMMAND "${WINDRES}" -i "${EXE}" -O rc OUTPUT_VARIABLE rc
                COMMAND_ERROR_IS_FATAL ANY)
list(JOIN FOUR ", " four)
set(expected
    "FILEVERSION ${four}\n"
    "PRODUCTVERSION ${four}\n"
    "VALUE \"FileVersion\", \"${VERSION}\"\n"
    "VALUE \"ProductVersion\", \"${VERSION}\"\n"
    "VALUE \"FileDescription\", \"${DESCRIPTION}\"\n"
    "VALUE \"ProductName\", \"razeni\"\n"
    "VALUE \"OriginalFilename\", \"razeni.exe\"\n"
    "VALUE \"InternalName\", \"razeni\"\n")
foreach(line IN LISTS expected)
  string(FIND "${rc}" "${line}" at)
  if(at EQUAL -1)
    string(STRIP "${line}" line)
    message(FATAL_ERROR "${EXE} lacks ${line}:\n${rc}")
  endif()
endforeach()
message(STATUS "${EXE} is version ${VERSION}")
