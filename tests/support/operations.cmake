# The operations of tests/support/operations.h for CMake: KT904R_OPERATIONS (the names) and
# KT904R_FUZZ_OPERATIONS (name=target for those with a fuzz target). Fails the configuration
# when the list and reader.h's declarations differ, so that a new operation is not forgotten.
file(READ ${PROJECT_SOURCE_DIR}/tests/support/operations.h header)
string(REGEX MATCHALL "X\\(Comm[A-Za-z]+, [a-z]+\\)" rows "${header}")
set(KT904R_OPERATIONS)
set(KT904R_FUZZ_OPERATIONS)
foreach(row IN LISTS rows)
  string(REGEX REPLACE "X\\((Comm[A-Za-z]+), ([a-z]+)\\)" "\\1;\\2" pair "${row}")
  list(GET pair 0 name)
  list(GET pair 1 fuzz)
  list(APPEND KT904R_OPERATIONS ${name})
  if(NOT fuzz STREQUAL "none")
    list(APPEND KT904R_FUZZ_OPERATIONS "${name}=${fuzz}")
  endif()
endforeach()

file(STRINGS ${PROJECT_SOURCE_DIR}/reader.h declarations REGEX "READER_CALL [A-Za-z]+\\(")
list(TRANSFORM declarations REPLACE ".*READER_CALL ([A-Za-z]+)\\(.*" "\\1")
if(NOT declarations STREQUAL KT904R_OPERATIONS)
  message(FATAL_ERROR "tests/support/operations.h lists\n  ${KT904R_OPERATIONS}\nreader.h declares\n  ${declarations}")
endif()
