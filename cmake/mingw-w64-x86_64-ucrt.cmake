# The Windows build of cmake/mingw-w64-x86_64.cmake, linked against the
# Universal C Runtime (ucrtbase.dll, reached through api-ms-win-crt-*.dll),
# which Visual Studio and MSYS2's UCRT64 use, in place of msvcrt.dll:
#   cmake -S . -B build-windows-ucrt --toolchain cmake/mingw-w64-x86_64-ucrt.cmake
# Debian's MinGW-w64 links msvcrt by default and ships the UCRT's import
# library beside it. The headers learn of the UCRT from two macros; the
# driver's specs, copied with -lucrt where they say -lmsvcrt, link it.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)
set(razeni_ucrt_specs ${CMAKE_BINARY_DIR}/ucrt.specs)
if(NOT EXISTS ${razeni_ucrt_specs})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpspecs OUTPUT_VARIABLE specs
                  COMMAND_ERROR_IS_FATAL ANY)
  if(NOT specs MATCHES "-lmsvcrt")
    message(FATAL_ERROR "${CMAKE_CXX_COMPILER} does not link -lmsvcrt: its specs cannot be "
                        "turned to the UCRT")
  endif()
  string(REPLACE "-lmsvcrt" "-lucrt" specs "${specs}")
  file(WRITE ${razeni_ucrt_specs} "${specs}")
endif()
set(CMAKE_CXX_FLAGS_INIT "-D_UCRT -D__MSVCRT_VERSION__=0xE00")
# Quoted, as the flags reach a shell, for a build folder whose path holds a space.
set(CMAKE_EXE_LINKER_FLAGS_INIT "\"-specs=${razeni_ucrt_specs}\"")
