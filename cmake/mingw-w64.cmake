# Shared by the mingw-w64 toolchain files: Debian's -posix compilers (std::thread and
# std::mutex need the posix thread model) and a runtime linked in statically, so that a
# program or orvelink.dll needs nothing but Windows' own DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KT904R_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KT904R_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${KT904R_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${KT904R_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# A Qt for Windows is found where CMAKE_PREFIX_PATH says, outside the compiler's root.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
