# Cross-build for 64-bit Windows with MinGW-w64, the one description of the
# Windows build that the mingw preset, the packages and the tests all use:
#   cmake -S . -B build-windows --toolchain cmake/mingw-w64-x86_64.cmake
# The build is the program alone, a Release one as every build is unless
# told otherwise: its tests run on the machine that builds it, under Wine,
# from that machine's own build (tests/CMakeLists.txt).
set(BUILD_TESTING OFF CACHE BOOL "Build the tests")
# CXXFLAGS and LDFLAGS are for this machine's compiler, as a distribution's
# build sets them (-Wl,-z,relro is no option of MinGW's linker): the
# Windows build takes WINDOWS_CXXFLAGS and WINDOWS_LDFLAGS in their place.
set(ENV{CXXFLAGS} "$ENV{WINDOWS_CXXFLAGS}")
set(ENV{LDFLAGS} "$ENV{WINDOWS_LDFLAGS}")
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
