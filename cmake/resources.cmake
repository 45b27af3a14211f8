# Generates, from the one list of entry points and the one string table in resources/:
#   kxpng.def          Windows module-definition file (exports by ordinal)
#   kxpng.map          POSIX linker version script (exactly the listed names global)
#   exports.inc        { ordinal, "name" } rows for tests that check the built library
#   strings.rc         Windows string table resource, English (United States)
#   string_table.inc   { id, "text" } rows compiled into the POSIX build
# Configure-time generation: editing either source file re-runs CMake.

function(kx_c_string out text)
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  set(${out} "\"${text}\"" PARENT_SCOPE)
endfunction()

function(kx_read_table file out_ids out_texts)
  file(STRINGS "${file}" lines ENCODING UTF-8)
  set(ids)
  set(texts)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+) (.+)$")
      message(FATAL_ERROR "${file}: malformed line: ${line}")
    endif()
    list(APPEND ids "${CMAKE_MATCH_1}")
    # Keep list separators out of the texts.
    string(REPLACE ";" "\\x3B" t "${CMAKE_MATCH_2}")
    list(APPEND texts "${t}")
  endforeach()
  set(${out_ids} "${ids}" PARENT_SCOPE)
  set(${out_texts} "${texts}" PARENT_SCOPE)
endfunction()

function(kx_generate_resources src_dir out_dir)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               "${src_dir}/exports.txt" "${src_dir}/strings.txt")
  file(MAKE_DIRECTORY "${out_dir}")

  kx_read_table("${src_dir}/exports.txt" ordinals names)
  # x64 has one calling convention and no __stdcall decoration, so each name is exported as
  # it stands; the linker takes the lowest listed ordinal (2) as the table's base.
  set(def "LIBRARY kxpng\nEXPORTS\n")
  set(map "{\n  global:\n")
  set(inc "")
  foreach(ordinal name IN ZIP_LISTS ordinals names)
    string(APPEND def "    ${name} @${ordinal}\n")
    string(APPEND map "    ${name};\n")
    string(APPEND inc "{${ordinal}, \"${name}\"},\n")
  endforeach()
  string(APPEND map "  local:\n    *;\n};\n")
  file(CONFIGURE OUTPUT "${out_dir}/kxpng.def" CONTENT "${def}" @ONLY)
  file(CONFIGURE OUTPUT "${out_dir}/kxpng.map" CONTENT "${map}" @ONLY)
  file(CONFIGURE OUTPUT "${out_dir}/exports.inc" CONTENT "${inc}" @ONLY)

  kx_read_table("${src_dir}/strings.txt" ids texts)
  set(rc "#include <winresrc.h>\nLANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\nSTRINGTABLE\nBEGIN\n")
  set(inc "")
  foreach(id text IN ZIP_LISTS ids texts)
    string(REPLACE "\\x3B" ";" text "${text}")
    kx_c_string(quoted "${text}")
    string(APPEND rc "    ${id}, ${quoted}\n")
    string(APPEND inc "{${id}, ${quoted}},\n")
  endforeach()
  string(APPEND rc "END\n")
  file(CONFIGURE OUTPUT "${out_dir}/strings.rc" CONTENT "${rc}" @ONLY)
  file(CONFIGURE OUTPUT "${out_dir}/string_table.inc" CONTENT "${inc}" @ONLY)
endfunction()
