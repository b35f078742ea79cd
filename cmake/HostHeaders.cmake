# CLI11 and nlohmann-json for a cross build: Debian's header-only packages for the host, taken
# by their own directories alone (the host's /usr/include as a whole would put its C library
# in front of the target's).
set(host_headers ${PROJECT_BINARY_DIR}/host-headers)
foreach(library IN ITEMS "CLI11::CLI11=CLI/CLI.hpp" "nlohmann_json::nlohmann_json=nlohmann/json.hpp")
  string(REGEX MATCH "^([^=]+)=(([^/]+)/.+)$" matched "${library}")
  set(target ${CMAKE_MATCH_1})
  set(header ${CMAKE_MATCH_2})
  set(directory ${CMAKE_MATCH_3})
  if(NOT EXISTS /usr/include/${header})
    message(FATAL_ERROR "No /usr/include/${header}: install Debian's libcli11-dev and nlohmann-json3-dev")
  endif()
  file(MAKE_DIRECTORY ${host_headers})
  file(CREATE_LINK /usr/include/${directory} ${host_headers}/${directory} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED)
  target_include_directories(${target} SYSTEM INTERFACE ${host_headers})
endforeach()
