# The SDK: `cmake --install` puts the plug-in, its header, a pkg-config file and a CMake
# package (find_package(kxpng) giving kxpng::kxpng and kxpng::headers) under the prefix.
# Every file belongs to one component, split as the Debian packages split them
# (`cmake --install BUILD --component NAME` installs one):
#   runtime   the library: libkxpng.so.1 and the file it names; kxpng.dll       (libkxpng1)
#   dev       the header, the libkxpng.so link or the import libraries and kxpng.def, the
#             pkg-config and CMake files, the host guide, the option catalogue and the
#             example hosts                                                  (libkxpng-dev)
#   pngdib    pngdib, its manual page and what its JSON output holds              (pngdib)
#   notices   the licence and the change log, which the Debian packages carry as their
#             copyright and changelog.gz instead
include(CMakePackageConfigHelpers)

set(KXPNG_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/kxpng")

install(TARGETS kxpng kxpng_headers EXPORT kxpngTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES include/kxpng.h "${KXPNG_VERSION_INCLUDE_DIR}/kxpng_version.h"
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT kxpngTargets NAMESPACE kxpng:: DESTINATION ${KXPNG_CMAKE_DIR} COMPONENT dev)

# The package's own file; on Windows it also gives hosts built with MSVC kxpng.lib to link.
set(KXPNG_CMAKE_FILES "${CMAKE_CURRENT_BINARY_DIR}/kxpngConfig.cmake"
                      "${CMAKE_CURRENT_BINARY_DIR}/kxpngConfigVersion.cmake")
file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/kxpngConfig.cmake"
  "include(\"\${CMAKE_CURRENT_LIST_DIR}/kxpngTargets.cmake\")\n")
if(WIN32)
  file(RELATIVE_PATH KXPNG_CMAKE_TO_LIBDIR "/prefix/${KXPNG_CMAKE_DIR}" "/prefix/${CMAKE_INSTALL_LIBDIR}")
  string(REGEX REPLACE "/$" "" KXPNG_CMAKE_TO_LIBDIR "${KXPNG_CMAKE_TO_LIBDIR}")
  configure_file(cmake/kxpngMsvc.cmake.in "${CMAKE_CURRENT_BINARY_DIR}/kxpngMsvc.cmake" @ONLY)
  file(APPEND "${CMAKE_CURRENT_BINARY_DIR}/kxpngConfig.cmake"
    "include(\"\${CMAKE_CURRENT_LIST_DIR}/kxpngMsvc.cmake\")\n")
  list(APPEND KXPNG_CMAKE_FILES "${CMAKE_CURRENT_BINARY_DIR}/kxpngMsvc.cmake")
endif()
write_basic_package_version_file("${CMAKE_CURRENT_BINARY_DIR}/kxpngConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${KXPNG_CMAKE_FILES} DESTINATION ${KXPNG_CMAKE_DIR} COMPONENT dev)

# The pkg-config file. pkg-config prints paths as the file spells them, so it names the prefix
# the tree is installed under (the one `cmake --install --prefix` gives; DESTDIR aside), written
# in as the file is installed. On Windows pkg-config finds the prefix from where the file lies
# (--define-prefix, its default there): the zip's file is relative to its own folder and names
# no folder of the machine that built it. `plugin` is the library's path, for hosts that load
# it at run time.
if(WIN32)
  file(RELATIVE_PATH KXPNG_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" KXPNG_PC_TO_PREFIX "${KXPNG_PC_TO_PREFIX}")
  set(KXPNG_PC_PREFIX "\${pcfiledir}/${KXPNG_PC_TO_PREFIX}")
  set(KXPNG_PC_PLUGIN "\${prefix}/${CMAKE_INSTALL_BINDIR}/${KXPNG_LIBRARY_FILE}")
else()
  set(KXPNG_PC_PREFIX "@KXPNG_INSTALL_PREFIX@")
  set(KXPNG_PC_PLUGIN "\${libdir}/${KXPNG_LIBRARY_FILE}")
endif()
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(KXPNG_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(KXPNG_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/kxpng.pc.in "${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc" @ONLY)
set(KXPNG_PC_INSTALLED "${CMAKE_CURRENT_BINARY_DIR}/install/kxpng.pc")
install(CODE "set(kxpng_pc \"${CMAKE_CURRENT_BINARY_DIR}/kxpng.pc\")
              set(kxpng_pc_installed \"${KXPNG_PC_INSTALLED}\")" COMPONENT dev)
install(CODE [[
  file(READ "${kxpng_pc}" pc)
  string(REGEX REPLACE "(.)/+$" "\\1" prefix "${CMAKE_INSTALL_PREFIX}")
  string(REPLACE "@KXPNG_INSTALL_PREFIX@" "${prefix}" pc "${pc}")
  file(WRITE "${kxpng_pc_installed}" "${pc}")
]] COMPONENT dev)
install(FILES "${KXPNG_PC_INSTALLED}" DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# What a host developer reads: the guides and the examples under share/doc/kxpng.
install(FILES docs/host-guide.md docs/options.md docs/damaged-files.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(FILES examples/CMakeLists.txt examples/Makefile examples/kxpng_host.h
              examples/decode_to_bmp.c examples/list_options.c examples/read_in_bands.c
        DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples COMPONENT dev)
install(FILES LICENSE CHANGELOG.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT notices)
if(KXPNG_BUILD_TOOLS)
  configure_file(docs/pngdib.1.in "${PROJECT_BINARY_DIR}/docs/pngdib.1" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/docs/pngdib.1" DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT pngdib)
  # What pngdib's JSON output holds, and the schemas it follows.
  install(FILES docs/pngdib-info-json.md docs/pngdib-info.schema.json
                docs/pngdib-check.schema.json
          DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT pngdib)
endif()
