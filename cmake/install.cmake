# The SDK: `cmake --install` puts the plug-in, its header, a pkg-config file and a CMake
# package (find_package(kxpng) giving kxpng::kxpng and kxpng::headers) under the prefix.
include(CMakePackageConfigHelpers)

set(KXPNG_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/kxpng")

install(TARGETS kxpng kxpng_headers EXPORT kxpngTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/kxpng.h "${KXPNG_VERSION_INCLUDE_DIR}/kxpng_version.h"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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
  # The SONAME: the name a host built for this major version loads.
  set(KXPNG_PC_PLUGIN "\${libdir}/$<TARGET_SONAME_FILE_NAME:kxpng>")
endif()
configure_file(cmake/kxpng.pc.in "${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc.in" @ONLY)
file(GENERATE OUTPUT "${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc"
     INPUT "${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc.in")
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# What a host developer reads: the guides, the examples, the licence and the change log under
# share/doc/kxpng, and pngdib's manual page.
install(FILES docs/host-guide.md docs/options.md docs/damaged-files.md LICENSE CHANGELOG.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/CMakeLists.txt examples/Makefile examples/kxpng_host.h
              examples/decode_to_bmp.c examples/list_options.c examples/read_in_bands.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
if(KXPNG_BUILD_TOOLS)
  configure_file(docs/pngdib.1.in "${PROJECT_BINARY_DIR}/docs/pngdib.1" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/docs/pngdib.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # What pngdib's JSON output holds, and the schemas it follows.
  install(FILES docs/pngdib-info-json.md docs/pngdib-info.schema.json
                docs/pngdib-check.schema.json
          DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
