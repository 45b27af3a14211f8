# The SDK: `cmake --install` puts the plug-in, its header, a pkg-config file and a CMake
# package (find_package(kxpng) giving kxpng::kxpng and kxpng::headers) under the prefix.
include(CMakePackageConfigHelpers)

set(KXPNG_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/kxpng")

install(TARGETS kxpng kxpng_headers EXPORT kxpngTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/kxpng.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT kxpngTargets NAMESPACE kxpng:: DESTINATION ${KXPNG_CMAKE_DIR})

file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/kxpngConfig.cmake"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/kxpngTargets.cmake\")\n")
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/kxpngConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kxpngConfig.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/kxpngConfigVersion.cmake"
        DESTINATION ${KXPNG_CMAKE_DIR})

# The pkg-config file finds its prefix from where it lies, so the tree may be installed under
# any --prefix. `plugin` is the library's path, for hosts that load it at run time.
file(RELATIVE_PATH KXPNG_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
string(REGEX REPLACE "/$" "" KXPNG_PC_TO_PREFIX "${KXPNG_PC_TO_PREFIX}")
if(WIN32)
  set(KXPNG_PC_PLUGIN "\${prefix}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:kxpng>")
else()
  set(KXPNG_PC_PLUGIN "\${libdir}/$<TARGET_FILE_NAME:kxpng>")
endif()
configure_file(cmake/kxpng.pc.in "${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc.in" @ONLY)
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc"
     INPUT "${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc.in")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
