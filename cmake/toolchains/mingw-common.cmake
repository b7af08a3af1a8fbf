# Shared part of the MinGW-w64 toolchain files; MEROVANE_MINGW_TRIPLE and
# MEROVANE_MINGW_PROCESSOR are set by the file that includes this one.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${MEROVANE_MINGW_PROCESSOR})  # libjpeg-turbo picks its SIMD code by it

# The -posix thread model: GoogleTest needs std::mutex, which the -win32 model lacks.
set(CMAKE_C_COMPILER ${MEROVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MEROVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MEROVANE_MINGW_TRIPLE}-windres)
set(CMAKE_ASM_NASM_COMPILER nasm)

# Static runtime: an .exe then needs only the DLLs every Windows has.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# GCC 12 warns falsely about overlapping copies inside std::string concatenations it has
# inlined at -O2 and above (GCC bug 105329); with warnings as errors that stops the build.
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict")

# The libraries built for this target (libjpeg-turbo, GoogleTest) are installed under
# build/windeps/<triple> of the source tree unless MEROVANE_WINDOWS_DEPS names another folder.
if(DEFINED ENV{MEROVANE_WINDOWS_DEPS})
  set(MEROVANE_WINDOWS_DEPS_DIR "$ENV{MEROVANE_WINDOWS_DEPS}")
else()
  get_filename_component(MEROVANE_WINDOWS_DEPS_DIR
                         "${CMAKE_CURRENT_LIST_DIR}/../../build/windeps/${MEROVANE_MINGW_TRIPLE}" ABSOLUTE)
endif()

# x264 and FFmpeg, found through their pkg-config files: build/windeps/video-<triple> (a link
# into the cache scripts/windows/deps builds them in) unless MEROVANE_WINDOWS_VIDEO names one.
if(DEFINED ENV{MEROVANE_WINDOWS_VIDEO})
  set(MEROVANE_WINDOWS_VIDEO_DIR "$ENV{MEROVANE_WINDOWS_VIDEO}")
else()
  get_filename_component(MEROVANE_WINDOWS_VIDEO_DIR
                         "${MEROVANE_WINDOWS_DEPS_DIR}/../video-${MEROVANE_MINGW_TRIPLE}" ABSOLUTE)
endif()

# FindJPEG looks only under the find root, so the dependencies' folder must be part of it.
set(CMAKE_FIND_ROOT_PATH /usr/${MEROVANE_MINGW_TRIPLE} ${MEROVANE_WINDOWS_DEPS_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
