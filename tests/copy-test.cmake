# The dialogue tests on a copy of a program as users get it, installed or
# unpacked from a package. A copy with the same bytes as the program that
# the whole suite runs on needs one run, which shows that it starts where it
# lands; a copy that differs gets the whole suite.
#   cmake -DCOPY=<the copy> -DORIGINAL=<the program the suite runs on>
#         "-DPYTEST=<pytest's command>" -DTESTS=<test_dialogue.py>
#         "-DOPTIONS=<its options, --program=... among them>" -P copy-test.cmake
cmake_minimum_required(VERSION 3.21)
file(SHA256 "${COPY}" copy)
file(SHA256 "${ORIGINAL}" original)
if(copy STREQUAL original)
  message(STATUS "${COPY} holds the same bytes as ${ORIGINAL}: one run shows that it starts")
  set(tests "${TESTS}::test_prints_the_table_and_names_every_refused_word[typical]")
else()
  message(STATUS "${COPY} differs from ${ORIGINAL}: the whole dialogue suite runs on it")
  set(tests "${TESTS}")
endif()
execute_process(COMMAND ${PYTEST} ${tests} ${OPTIONS} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "the dialogue tests failed on ${COPY} (${failed})")
endif()
