# The release's version lives in one place, project(VERSION) in CMakeLists.txt. From it:
#   include/kxpng_version.h (build tree)  KXPNG_VERSION_MAJOR/_MINOR/_PATCH/_STRING and
#                                          KXPNG_LIBRARY_FILE, included by kxpng.h and
#                                          installed beside it
#   libkxpng.so.MAJOR -> libkxpng.so.MAJOR.MINOR.PATCH, SONAME libkxpng.so.MAJOR (POSIX)
#   the VERSIONINFO resource of kxpng.dll (Windows)
# pkg-config (cmake/kxpng.pc.in), the CMake package (install.cmake) and pngdib --version take
# PROJECT_VERSION directly.
# The library's file by the name a host loads it, KXPNG_LIBRARY_FILE in kxpng_version.h: on POSIX
# its SONAME, the name CMake gives a library whose SOVERSION is the major version (below);
# kxpng.dll on Windows.
if(WIN32)
  set(KXPNG_LIBRARY_FILE "kxpng${CMAKE_SHARED_LIBRARY_SUFFIX}")
else()
  set(KXPNG_LIBRARY_FILE
      "${CMAKE_SHARED_LIBRARY_PREFIX}kxpng${CMAKE_SHARED_LIBRARY_SUFFIX}.${PROJECT_VERSION_MAJOR}")
endif()
set(KXPNG_VERSION_INCLUDE_DIR "${PROJECT_BINARY_DIR}/include")
configure_file("${CMAKE_CURRENT_LIST_DIR}/kxpng_version.h.in"
               "${KXPNG_VERSION_INCLUDE_DIR}/kxpng_version.h" @ONLY)
# Every target of the project that includes kxpng.h finds the generated header.
include_directories("${KXPNG_VERSION_INCLUDE_DIR}")

if(WIN32)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/kxpng_version.rc.in"
                 "${KXPNG_GENERATED_DIR}/kxpng_version.rc" @ONLY)
endif()

# kx_version_library(TARGET): the release's file names and SONAME, or its version resource.
function(kx_version_library target)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${KXPNG_VERSION_INCLUDE_DIR}>)
  if(WIN32)
    target_sources(${target} PRIVATE "${KXPNG_GENERATED_DIR}/kxpng_version.rc")
  else()
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
endfunction()
