# Run by CPack once it has made its archive: makes the archive again from the
# same staging folder, so that it holds the same bytes whoever builds it.
# CPack's own archive takes the builder's owner and umask, the order in which
# the file system lists a folder and, in a ZIP, the local time zone; this one
# follows the reproducible-builds rules instead:
#   - entries sorted by name, the top folder an entry of its own;
#   - folders and executables 755, other files 644;
#   - owner and group 0, by number only;
#   - every time the SOURCE_DATE_EPOCH of the build record, which tar sets
#     itself and Info-ZIP reads from the files;
#   - no name or time in the gzip header, no time zone and no uid or gid in
#     the ZIP (Info-ZIP's -X, its DOS times written in UTC).
# GNU tar, gzip and Info-ZIP do the packing. Where they are missing, as on
# Windows, CPack's archive stays as it is and a warning says so.
#
# Set in CPackConfig.cmake: CPACK_RAZENI_RECORD and CPACK_RAZENI_PROGRAM, the
# paths of the build record and the program inside the top folder, and
# CPACK_RAZENI_NM and CPACK_RAZENI_STRIP, the toolchain's nm and strip.

list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one archive, CPack made '${CPACK_PACKAGE_FILES}'")
endif()
set(archive "${CPACK_PACKAGE_FILES}")

# A package never carries a program with a symbol table: nm lists none of
# a program without one. (What it says on standard error is in the builder's
# language.) One that its linker did not strip is stripped here, with
# SOURCE_DATE_EPOCH at 0, as MinGW's strip would otherwise stamp the time of
# the strip into razeni.exe, where its linker writes 0. Where there is no nm,
# as with MSVC, the symbols are in the linker's PDB, not in the program.
function(razeni_symbols result)
  execute_process(COMMAND "${CPACK_RAZENI_NM}" "${program}"
                  OUTPUT_VARIABLE symbols ERROR_VARIABLE why RESULT_VARIABLE failed)
  if(failed)
    file(REMOVE "${archive}")
    message(FATAL_ERROR "${CPACK_RAZENI_NM} cannot read ${CPACK_RAZENI_PROGRAM}: ${why}")
  endif()
  set(${result} "${symbols}" PARENT_SCOPE)
endfunction()
set(program "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_RAZENI_PROGRAM}")
if(CPACK_RAZENI_NM)
  razeni_symbols(symbols)
  if(NOT symbols STREQUAL "" AND CPACK_RAZENI_STRIP)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0
                            "${CPACK_RAZENI_STRIP}" "${program}")
    razeni_symbols(symbols)
  endif()
  if(NOT symbols STREQUAL "")
    file(REMOVE "${archive}")
    message(FATAL_ERROR "${CPACK_RAZENI_PROGRAM} has a symbol table, which neither its "
                        "linker nor a strip tool took out: no strip tool was found")
  endif()
endif()

get_filename_component(top "${CPACK_TEMPORARY_DIRECTORY}" NAME)
get_filename_component(staging "${CPACK_TEMPORARY_DIRECTORY}" DIRECTORY)

include("${CMAKE_CURRENT_LIST_DIR}/record.cmake")
razeni_record_epoch(epoch "${CPACK_TEMPORARY_DIRECTORY}/${CPACK_RAZENI_RECORD}")

if(archive MATCHES "\\.tar\\.gz$")
  set(tools tar gzip)
else()
  set(tools chmod touch zip)
endif()
foreach(tool ${tools})
  find_program(path_${tool} ${tool})
  if(NOT path_${tool})
    message(WARNING "${tool} is missing: ${archive} is CPack's own, not reproducible")
    return()
  endif()
endforeach()

# The settings of each tool that a builder's environment could change.
set(clean_env ${CMAKE_COMMAND} -E env --unset=TAR_OPTIONS --unset=GZIP --unset=ZIPOPT TZ=UTC
              LC_ALL=C)

function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${staging}" RESULTS_VARIABLE results)
  foreach(result IN LISTS results)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "failed (${results}): ${ARGN}")
    endif()
  endforeach()
endfunction()

file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${staging}" "${staging}/${top}/*")
list(APPEND entries ${top})
list(SORT entries)

file(REMOVE "${archive}")
if(archive MATCHES "\\.tar\\.gz$")
  # tar gives every entry its time and mode from here, without reading
  # either from the staging folder, whose times a faked clock could skew.
  # X: execute for folders and for files that someone may execute already.
  run(${clean_env} ${path_tar} --create --file=- --format=gnu --sort=name --owner=0 --group=0
      --numeric-owner --mtime=@${epoch} --mode=u=rwX,go=rX ${top}
      COMMAND ${clean_env} ${path_gzip} -9 --no-name OUTPUT_FILE "${archive}")
else()
  # Info-ZIP takes each entry's time and mode from the file itself, so the
  # staging folder gets them first.
  run(${path_chmod} -R u=rwX,go=rX ${top})
  run(${clean_env} ${path_touch} -h -d @${epoch} ${entries})
  # Folders are named with a slash, so that zip makes an entry of each. The
  # list of names lies beside the staging folder, not in it.
  set(names "")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${staging}/${entry}")
      string(APPEND names "${entry}/\n")
    else()
      string(APPEND names "${entry}\n")
    endif()
  endforeach()
  set(list_file "${staging}/../${top}.names")
  file(WRITE "${list_file}" "${names}")
  run(${clean_env} ${path_zip} -X -9 -q "${archive}" -@ INPUT_FILE "${list_file}")
  file(REMOVE "${list_file}")
endif()
