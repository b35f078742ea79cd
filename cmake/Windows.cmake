# What a Windows build ships: each DLL and EXE with a version resource, installed stripped while
# its debug information stays in the build (bin/NAME.debug, which .gnu_debuglink names), and the
# installer (NSIS, x86_64) and zip that `cpack` makes of the install tree. With
# KT904R_WIN32_BUILD naming a built i686 build directory, its library goes under x86/ as well.

enable_language(RC)
set(KT904R_PRODUCT "KT-904R Demo")
set(KT904R_VENDOR "KT-904R Demo developers")

# One shipped binary: its version resource, its debug file beside it in the build, and the
# stripping of its installed copy.
function(kt904r_ship target component description)
  if(NOT TARGET ${target})
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL SHARED_LIBRARY)
    set(KT904R_FILE_TYPE VFT_DLL)
    set(KT904R_FILE_NAME ${target}${CMAKE_SHARED_LIBRARY_SUFFIX})
  else()
    set(KT904R_FILE_TYPE VFT_APP)
    set(KT904R_FILE_NAME ${target}${CMAKE_EXECUTABLE_SUFFIX})
  endif()
  set(KT904R_TARGET ${target})
  set(KT904R_DESCRIPTION "${description}")
  set(rc ${PROJECT_BINARY_DIR}/version/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})

  set(debug ${KT904R_FILE_NAME}.debug)
  add_custom_command(OUTPUT ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${debug}
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${debug}
    WORKING_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}
    DEPENDS ${target} VERBATIM)
  add_custom_target(debug_${target} ALL DEPENDS ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${debug})
  # Run beside the debug file and given its bare name: the link holds no build path.
  install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --strip-all --add-gnu-debuglink=${debug}
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${KT904R_FILE_NAME}\"
      WORKING_DIRECTORY \"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}\" COMMAND_ERROR_IS_FATAL ANY)"
    COMPONENT ${component})
endfunction()

kt904r_ship(orvelink library "KT-904R reader library")
kt904r_ship(kt904r-sim simulator "KT-904R reader simulator")
kt904r_ship(kt904r-demo console "KT-904R test console")
kt904r_ship(kt904r cli "KT-904R command-line program")

set(KT904R_DOCUMENTS README.md docs/protocol.md docs/orvelink.md docs/performance.md docs/reliability.md)
list(TRANSFORM KT904R_DOCUMENTS PREPEND ${PROJECT_SOURCE_DIR}/)
install(FILES ${KT904R_DOCUMENTS} DESTINATION doc COMPONENT documents)

# The licence as plain text, from the Debian copyright file: its copyright line and the licence's
# paragraph, with Windows line ends (for the installer's licence page and doc\copyright.txt).
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/copyright copyright_lines)
set(licence "${KT904R_PRODUCT}\r\n")
set(in_licence OFF)
foreach(line IN LISTS copyright_lines)
  if(line MATCHES "^Copyright: (.*)")
    string(APPEND licence "Copyright ${CMAKE_MATCH_1}\r\n\r\n")
  elseif(line MATCHES "^License: ")
    set(in_licence ON) # the licence's text, if any, follows indented
  elseif(in_licence AND line MATCHES "^ \\.$")
    string(APPEND licence "\r\n")
  elseif(in_licence AND line MATCHES "^ (.*)")
    string(APPEND licence "${CMAKE_MATCH_1}\r\n")
  else()
    set(in_licence OFF)
  endif()
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/copyright.txt "${licence}")
install(FILES ${PROJECT_BINARY_DIR}/copyright.txt DESTINATION doc COMPONENT documents)

# Each program's manual page as plain text beside it (a Windows user has no man), with its
# program's component.
find_program(KT904R_GROFF groff)
if(NOT KT904R_GROFF)
  message(FATAL_ERROR "No groff (Debian's groff-base) to render the manual pages for doc\\")
endif()
function(kt904r_manual_text component page)
  get_filename_component(name ${page} NAME_WE)
  set(out ${PROJECT_BINARY_DIR}/doc/${name}.txt)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/doc
    COMMAND ${KT904R_GROFF} -man -Tascii -P-cbou -rHY=0 -dAD=l ${page} | sed "s/$/\r/" > ${out}
    DEPENDS ${page} VERBATIM)
  add_custom_target(manual_${name} ALL DEPENDS ${out})
  install(FILES ${out} DESTINATION doc COMPONENT ${component})
endfunction()
kt904r_manual_text(simulator ${PROJECT_SOURCE_DIR}/docs/kt904r-sim.1)
if(TARGET kt904r)
  kt904r_manual_text(cli ${PROJECT_SOURCE_DIR}/docs/kt904r.1)
endif()
if(TARGET kt904r-demo)
  kt904r_manual_text(console ${PROJECT_SOURCE_DIR}/docs/kt904r-demo.1)
endif()

set(KT904R_WIN32_BUILD "" CACHE PATH "A built i686 build directory whose library the packages carry under x86/")
if(KT904R_WIN32_BUILD)
  foreach(component library dev)
    install(CODE "execute_process(COMMAND \"${CMAKE_COMMAND}\" --install \"${KT904R_WIN32_BUILD}\" --component ${component}
        --prefix \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/x86\" COMMAND_ERROR_IS_FATAL ANY)"
      COMPONENT ${component})
  endforeach()
endif()

if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_GENERATOR NSIS ZIP)
  set(KT904R_ARCH win64)
else()
  set(CPACK_GENERATOR ZIP)
  set(KT904R_ARCH win32)
endif()
set(CPACK_PACKAGE_NAME kt904r)
set(CPACK_PACKAGE_VENDOR "${KT904R_VENDOR}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Test console, simulator and library for the KT-904R contactless tag reader")
set(CPACK_PACKAGE_FILE_NAME kt904r-${PROJECT_VERSION}-${KT904R_ARCH})
set(CPACK_PACKAGE_INSTALL_DIRECTORY "${KT904R_PRODUCT}")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${KT904R_PRODUCT}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_BINARY_DIR}/copyright.txt)
set(CPACK_STRIP_FILES OFF) # done above, keeping the debug link
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "${KT904R_PRODUCT} ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "${KT904R_PRODUCT} ${PROJECT_VERSION}")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
if(TARGET kt904r-demo)
  set(CPACK_PACKAGE_EXECUTABLES kt904r-demo "${KT904R_PRODUCT}")
  set(CPACK_CREATE_DESKTOP_LINKS kt904r-demo) # the options page's desktop icon
  set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\\\kt904r-demo.exe")
else()
  set(CPACK_NSIS_INSTALLED_ICON_NAME "${CMAKE_INSTALL_BINDIR}\\\\kt904r.exe")
endif()
# The options page: bin\ on the PATH of the user or of all users, or not (the default); the
# uninstall takes it off again.
set(CPACK_NSIS_MODIFY_PATH ON)

# The components page: a name and a line for each; whatever loads orvelink.dll selects the
# library when ticked and is unticked with it.
set(CPACK_COMPONENT_LIBRARY_DISPLAY_NAME "Reader library")
set(CPACK_COMPONENT_LIBRARY_DESCRIPTION "orvelink.dll, through which the console, kt904r and your own programs drive the reader.")
set(CPACK_COMPONENT_CLI_DISPLAY_NAME "Command-line program")
set(CPACK_COMPONENT_CLI_DESCRIPTION "kt904r.exe: the reader from a command prompt or a script (identify, read, write, dump and restore tags, key slots, sessions, the conformance tester).")
set(CPACK_COMPONENT_CLI_DEPENDS library)
set(CPACK_COMPONENT_CONSOLE_DISPLAY_NAME "Test console")
set(CPACK_COMPONENT_CONSOLE_DESCRIPTION "kt904r-demo.exe: one window for bringing up, testing and integrating a reader.")
set(CPACK_COMPONENT_CONSOLE_DEPENDS library)
set(CPACK_COMPONENT_SIMULATOR_DISPLAY_NAME "Reader simulator")
set(CPACK_COMPONENT_SIMULATOR_DESCRIPTION "kt904r-sim.exe: serves the reader's protocol on a serial port, with tags put into its field by command, for testing without a reader.")
set(CPACK_COMPONENT_DEV_DISPLAY_NAME "Development files")
set(CPACK_COMPONENT_DEV_DESCRIPTION "reader.h and orvelink.h, the import libraries for mingw-w64 and Microsoft's linker, orvelink.def and orvelink.pc, for linking your own programs to the library.")
set(CPACK_COMPONENT_DEV_DEPENDS library)
set(CPACK_COMPONENT_DOCUMENTS_DISPLAY_NAME "Documentation")
set(CPACK_COMPONENT_DOCUMENTS_DESCRIPTION "The README, the reader's protocol, orvelink.h's page, the performance and reliability notes and the licence, under doc.")

# The installer's own script (the Start menu's entries, /PATH=, the folders it made), included
# before the pages and sections of CPack's, so that its section runs before the components'.
# The icon code is the one place there that CPack leaves to the project (it has no icons).
set(KT904R_UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\${CPACK_PACKAGE_INSTALL_REGISTRY_KEY}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/installer.nsh.in ${PROJECT_BINARY_DIR}/installer.nsh @ONLY)
set(CPACK_NSIS_INSTALLER_MUI_ICON_CODE "!include \\\"${PROJECT_BINARY_DIR}/installer.nsh\\\"")
set(CPACK_NSIS_CREATE_ICONS_EXTRA "  Call CreateEntries")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "  Call un.NoteCreatedFolder")
set(CPACK_NSIS_DELETE_ICONS_EXTRA "  Call un.DeleteEntries")
include(CPack)
