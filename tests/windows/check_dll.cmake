# orvelink.dll as a host program sees it: exactly the functions of reader.h and orvelink.h,
# exported under their plain names, and no DLL it would need besides Windows' own.
# cmake -DDLL=orvelink.dll -DOBJDUMP=...-objdump -DSOURCE_DIR=... [-DDEF=orvelink.def] -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

include(${SOURCE_DIR}/cmake/Exports.cmake)
orvelink_exports(declared ${SOURCE_DIR})
list(SORT declared)

# The export table's name list: "[   0] CommBuzzerBeep" under "[Ordinal/Name Pointer] Table".
string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table" "" names "${dump}")
string(REGEX REPLACE "\n\n.*" "" names "${names}")
string(REGEX MATCHALL "\\] [^\n]+" exported "${names}")
list(TRANSFORM exported REPLACE "\\] " "")
list(SORT exported)
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "exports of ${DLL}:\n  ${exported}\nreader.h and orvelink.h declare:\n  ${declared}")
endif()

# The .def the import libraries are made from: the same names, reader.h's with their i686
# __stdcall decoration (CommOpen@8) where there is one, orvelink.h's (cdecl) plain.
if(DEF)
  file(STRINGS ${DEF} listed)
  list(FILTER listed EXCLUDE REGEX "^(LIBRARY|EXPORTS)")
  list(TRANSFORM listed REPLACE "@[0-9]+$" "")
  list(SORT listed)
  if(NOT listed STREQUAL declared)
    message(FATAL_ERROR "${DEF} lists:\n  ${listed}\nreader.h and orvelink.h declare:\n  ${declared}")
  endif()
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "DLL Name: " "")
foreach(dll IN LISTS imports)
  string(TOLOWER "${dll}" lower)
  if(NOT lower MATCHES "^(kernel32|msvcrt|user32|advapi32|ntdll)\\.dll$|^api-ms-win-")
    message(FATAL_ERROR "${DLL} needs ${dll}, which Windows does not have")
  endif()
endforeach()
list(LENGTH declared count)
message(STATUS "${DLL}: ${count} functions under their plain names; needs only ${imports}")
