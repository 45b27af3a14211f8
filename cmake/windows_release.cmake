# What a Windows host developer links against and what ships, beside kxpng.dll itself:
#   kxpng.dll         stripped; its debug information in kxpng.dll.debug, found again through
#                     the DLL's .gnu_debuglink (gdb, and crash tools that read DWARF)
#   libkxpng.dll.a    the import library for mingw (written by the linker)
#   kxpng.lib         the import library for MSVC, as its own tools make one: a short import
#                     member named kxpng.dll for every entry point, by name with its ordinal as
#                     the hint, made by llvm-dlltool from the module-definition file
#   kxpng.def         the module-definition file: every entry point at its ordinal
# Both import libraries are the same bytes whatever folder they are built in: their members
# and symbols are named after kxpng.dll, never after the path of a file of the build.
# The plug-in's own code is compiled with debug information (-g changes no generated code) so
# that the split-off file is worth keeping.
include(GNUInstallDirs)
find_program(KXPNG_OBJCOPY NAMES ${KX_MINGW_TRIPLE}-objcopy objcopy REQUIRED)
# GNU dlltool names the import library's members and symbols after the path of its output;
# llvm-dlltool writes MSVC's own format, which names only the DLL.
find_program(KXPNG_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)

target_compile_options(kxpng_objects PRIVATE -g)
target_compile_options(kxpng_inflater PRIVATE -g)

add_custom_command(TARGET kxpng POST_BUILD
  COMMAND "${KXPNG_OBJCOPY}" --only-keep-debug "$<TARGET_FILE:kxpng>" "$<TARGET_FILE:kxpng>.debug"
  COMMAND "${KXPNG_OBJCOPY}" --strip-debug --strip-unneeded "$<TARGET_FILE:kxpng>"
  COMMAND "${KXPNG_OBJCOPY}" --add-gnu-debuglink=kxpng.dll.debug "$<TARGET_FILE:kxpng>"
  WORKING_DIRECTORY "$<TARGET_FILE_DIR:kxpng>"
  COMMENT "Splitting the debug information off kxpng.dll"
  VERBATIM)

set(KXPNG_MSVC_IMPORT_LIB "${PROJECT_BINARY_DIR}/kxpng.lib")
add_custom_command(OUTPUT "${KXPNG_MSVC_IMPORT_LIB}"
  COMMAND "${KXPNG_LLVM_DLLTOOL}" -m i386:x86-64 -d "${KXPNG_GENERATED_DIR}/kxpng.def"
          -D kxpng.dll -l "${KXPNG_MSVC_IMPORT_LIB}"
  DEPENDS "${KXPNG_GENERATED_DIR}/kxpng.def"
  COMMENT "Writing kxpng.lib for MSVC hosts"
  VERBATIM)
add_custom_target(kxpng_msvc_import_lib ALL DEPENDS "${KXPNG_MSVC_IMPORT_LIB}")

install(FILES "${KXPNG_MSVC_IMPORT_LIB}" "${KXPNG_GENERATED_DIR}/kxpng.def"
        DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# The debug file ships apart from the release: cmake --install BUILD --component debug.
install(FILES "$<TARGET_FILE:kxpng>.debug" DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT debug EXCLUDE_FROM_ALL)
