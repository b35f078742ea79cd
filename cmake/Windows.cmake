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
install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION doc RENAME copyright.txt COMPONENT documents)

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
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/cmake/copyright)
set(CPACK_STRIP_FILES OFF) # done above, keeping the debug link
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_PACKAGE_NAME "${KT904R_PRODUCT} ${PROJECT_VERSION}")
set(CPACK_NSIS_DISPLAY_NAME "${KT904R_PRODUCT} ${PROJECT_VERSION}")
set(CPACK_NSIS_EXECUTABLES_DIRECTORY ${CMAKE_INSTALL_BINDIR})
if(TARGET kt904r-demo)
  set(CPACK_PACKAGE_EXECUTABLES kt904r-demo "${KT904R_PRODUCT}")
endif()
# The simulator serves a port given on its command line: its entry opens a prompt beside it
# that shows how.
set(CPACK_NSIS_CREATE_ICONS_EXTRA "
  SetOutPath \\\"$INSTDIR\\\\${CMAKE_INSTALL_BINDIR}\\\"
  CreateShortCut \\\"$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\KT-904R Simulator.lnk\\\" \\\"$SYSDIR\\\\cmd.exe\\\" '/k kt904r-sim.exe --help'")
# Here the product's own key is gone already: its vendor's, empty now, goes too.
set(CPACK_NSIS_DELETE_ICONS_EXTRA "
  Delete \\\"$SMPROGRAMS\\\\$MUI_TEMP\\\\KT-904R Simulator.lnk\\\"
  DeleteRegKey /ifempty SHCTX \\\"Software\\\\${KT904R_VENDOR}\\\"")
include(CPack)
