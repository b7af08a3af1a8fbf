# 32-bit Windows with MinGW-w64 from Debian (g++-mingw-w64-i686-posix).
set(MEROVANE_MINGW_TRIPLE i686-w64-mingw32)
set(MEROVANE_MINGW_PROCESSOR X86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
