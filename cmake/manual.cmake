# Writes the manual page, dated the day of the build record's
# SOURCE_DATE_EPOCH, and, when TEXT is given, the same page rendered as plain
# text for systems without man.
#
# Set by the caller: RECORD, INPUT (the page's source), OUTPUT, VERSION; TEXT
# and GROFF for the text.

# A build and the installs of the tests may write the page at the same time.
file(LOCK "${OUTPUT}.lock" GUARD PROCESS TIMEOUT 120)

include("${CMAKE_CURRENT_LIST_DIR}/record.cmake")
razeni_record_epoch(epoch "${RECORD}")
# string(TIMESTAMP) reads SOURCE_DATE_EPOCH from the environment.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP DATE "%Y-%m-%d" UTC)
set(PROJECT_VERSION "${VERSION}")
configure_file("${INPUT}" "${OUTPUT}" @ONLY)

if(TEXT)
  # No roff and no overstrike: ASCII as any editor shows it.
  set(ENV{LC_ALL} C)
  execute_process(COMMAND "${GROFF}" -man -Tascii -P-cbou "${OUTPUT}" OUTPUT_VARIABLE text
                  COMMAND_ERROR_IS_FATAL ANY)
  razeni_write_if_changed("${TEXT}" "${text}")
endif()
