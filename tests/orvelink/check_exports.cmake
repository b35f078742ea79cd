# liborvelink.so as a host program's linker sees it: exactly the functions declared in reader.h
# and orvelink.h are defined and exported, nothing more (no symbol of the C++ runtime).
# cmake -DLIBRARY=liborvelink.so -DNM=nm -DSOURCE_DIR=... -P check_exports.cmake
include(${SOURCE_DIR}/cmake/Exports.cmake)
orvelink_exports(declared ${SOURCE_DIR})
list(SORT declared)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} -D --defined-only ${LIBRARY} failed")
endif()
# "0000000000003400 T CommBuzzerBeep", one a line.
string(REGEX MATCHALL "[^\n]+" lines "${dump}")
set(exported)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  list(APPEND exported ${name})
endforeach()
list(SORT exported)
if(NOT exported STREQUAL declared)
  set(stray ${exported})
  list(REMOVE_ITEM stray ${declared})
  set(missing ${declared})
  list(REMOVE_ITEM missing ${exported})
  message(FATAL_ERROR "${LIBRARY} exports what the headers do not declare: ${stray}\n"
    "and lacks what they do: ${missing}")
endif()
list(LENGTH declared count)
message(STATUS "${LIBRARY}: the ${count} functions of reader.h and orvelink.h, nothing else")
