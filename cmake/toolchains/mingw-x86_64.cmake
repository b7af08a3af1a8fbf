# 64-bit Windows with MinGW-w64 from Debian (g++-mingw-w64-x86-64-posix).
set(MEROVANE_MINGW_TRIPLE x86_64-w64-mingw32)
set(MEROVANE_MINGW_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
