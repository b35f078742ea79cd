# orvelink.dll as a host program sees it: exactly the operations of reader.h, exported under
# their plain names, and no DLL it would need besides Windows' own.
# cmake -DDLL=orvelink.dll -DOBJDUMP=...-objdump -DHEADER=reader.h -P check_dll.cmake
execute_process(COMMAND ${OBJDUMP} -p ${DLL} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${DLL} failed")
endif()

file(READ ${HEADER} header)
string(REGEX MATCHALL "READER_CALL [A-Za-z]+\\(" declared "${header}")
list(TRANSFORM declared REPLACE "READER_CALL ([A-Za-z]+)\\(" "\\1")
list(SORT declared)

# The export table's name list: "[   0] CommBuzzerBeep" under "[Ordinal/Name Pointer] Table".
string(REGEX REPLACE ".*\\[Ordinal/Name Pointer\\] Table" "" names "${dump}")
string(REGEX REPLACE "\n\n.*" "" names "${names}")
string(REGEX MATCHALL "\\] [^\n]+" exported "${names}")
list(TRANSFORM exported REPLACE "\\] " "")
list(SORT exported)
if(NOT exported STREQUAL declared)
  message(FATAL_ERROR "exports of ${DLL}:\n  ${exported}\nreader.h declares:\n  ${declared}")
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
message(STATUS "${DLL}: ${count} operations under their plain names; needs only ${imports}")
