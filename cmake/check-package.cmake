# Checks a package against a build of its commit on this machine:
#   cmake -DPACKAGE=<the .tar.gz or .zip> -P cmake/check-package.cmake
# run with the script of a clone in which a branch or a tag holds the
# package's commit, from any folder, with the compiler and flags you trust
# exported (CXX, CXXFLAGS, LDFLAGS; for a ZIP WINDOWS_CXXFLAGS and
# WINDOWS_LDFLAGS), or none for the recipe's own. check-package.py does the
# work; doc/packages.md says what it trusts. The same bytes end with a line
# that says so and status 0; otherwise the status is 1, and the last line,
# below CMake's, says why.
cmake_minimum_required(VERSION 3.21)
get_filename_component(repo "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT PACKAGE)
  message(FATAL_ERROR " PACKAGE must name the package to check: \
cmake -DPACKAGE=<the .tar.gz or .zip> -P cmake/check-package.cmake")
endif()
# Absolute, so that no name of a package is taken for an option of the script.
get_filename_component(PACKAGE "${PACKAGE}" ABSOLUTE)
find_program(python NAMES python3 NO_CACHE)
if(NOT python)
  message(FATAL_ERROR " python3 is missing, which the check runs: install Python 3, \
then check again")
endif()
# Where each kind of package holds its build record, by the project's layout.
set(PROJECT_NAME razeni)
set(CMAKE_INSTALL_LIBDIR lib)
include(GNUInstallDirs)
include("${CMAKE_CURRENT_LIST_DIR}/layout.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/jobs.cmake")
razeni_layout(linux OFF OFF)
razeni_layout(windows ON ON)
list(FILTER linux_files INCLUDE REGEX "build-record.txt$")
list(FILTER windows_files INCLUDE REGEX "build-record.txt$")
razeni_jobs(jobs)
# The check's report shows as it comes; its standard error holds only the
# line that ends a check that fails. message(FATAL_ERROR " ...") keeps that
# line whole: the leading space keeps CMake from folding it.
execute_process(COMMAND "${python}" "${CMAKE_CURRENT_LIST_DIR}/check-package.py" "${PACKAGE}"
                        "${repo}" "${CMAKE_COMMAND}" "${jobs}" "${linux_files}" "${windows_files}"
                ERROR_VARIABLE why ERROR_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR " ${why}")
endif()
