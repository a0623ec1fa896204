# mirelock_embed_resources(<target> MANIFEST <file> BASE_DIR <dir> [FUNCTION <qualified name>])
#
# Embeds the files listed in a manifest into <target> as a table of platform::Resource.
# Each manifest line is "<type> <id> <file>", the file relative to BASE_DIR; '#' starts a
# comment line. The generated source defines
#   std::span<const platform::Resource> <FUNCTION>();
# (default platform::ProductResources) and is rebuilt when the manifest or a listed file
# changes. The same file run with cmake -P writes that source; no other tool is needed.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED MIRELOCK_EMBED_OUTPUT)
  cmake_minimum_required(VERSION 3.25)
endif()

# Parses a manifest into parallel lists <prefix>_TYPES, <prefix>_IDS and <prefix>_FILES.
function(_mirelock_read_resource_manifest manifest prefix)
  file(STRINGS "${manifest}" lines ENCODING UTF-8)
  set(types)
  set(ids)
  set(files)
  set(keys)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+)[ \t]+([0-9]+)[ \t]+(.+)$")
      message(FATAL_ERROR "${manifest}: expected '<type> <id> <file>', got '${line}'")
    endif()
    set(type "${CMAKE_MATCH_1}")
    set(id "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    # Leading zeros go, so that duplicates are caught and the C++ literal is not octal.
    string(REGEX REPLACE "^0+([0-9])" "\\1" type "${type}")
    string(REGEX REPLACE "^0+([0-9])" "\\1" id "${id}")
    foreach(number IN ITEMS "${type}" "${id}")
      string(LENGTH "${number}" digits)
      if(digits GREATER 10 OR (digits EQUAL 10 AND number STRGREATER "4294967295"))
        message(FATAL_ERROR "${manifest}: '${number}' does not fit 32 bits")
      endif()
    endforeach()
    if("${type}:${id}" IN_LIST keys)
      message(FATAL_ERROR "${manifest}: type ${type} id ${id} is listed twice")
    endif()
    list(APPEND keys "${type}:${id}")
    list(APPEND types "${type}")
    list(APPEND ids "${id}")
    list(APPEND files "${name}")
  endforeach()
  set(${prefix}_TYPES "${types}" PARENT_SCOPE)
  set(${prefix}_IDS "${ids}" PARENT_SCOPE)
  set(${prefix}_FILES "${files}" PARENT_SCOPE)
endfunction()

function(mirelock_embed_resources target)
  cmake_parse_arguments(E "" "MANIFEST;BASE_DIR;FUNCTION" "" ${ARGN})
  if(NOT E_MANIFEST OR NOT E_BASE_DIR)
    message(FATAL_ERROR "mirelock_embed_resources: MANIFEST and BASE_DIR are required")
  endif()
  if(NOT E_FUNCTION)
    set(E_FUNCTION platform::ProductResources)
  endif()
  get_filename_component(manifest "${E_MANIFEST}" ABSOLUTE)
  get_filename_component(base_dir "${E_BASE_DIR}" ABSOLUTE)

  # The file list decides the build dependencies, so a changed manifest reconfigures.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}")
  _mirelock_read_resource_manifest("${manifest}" entry)
  set(depends)
  foreach(name IN LISTS entry_FILES)
    if(NOT EXISTS "${base_dir}/${name}" OR IS_DIRECTORY "${base_dir}/${name}")
      message(FATAL_ERROR "${manifest}: '${base_dir}/${name}' is not a file")
    endif()
    list(APPEND depends "${base_dir}/${name}")
  endforeach()

  set(output "${CMAKE_CURRENT_BINARY_DIR}/${target}_resources.cpp")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" -DMIRELOCK_EMBED_MANIFEST=${manifest}
            -DMIRELOCK_EMBED_BASE_DIR=${base_dir} -DMIRELOCK_EMBED_OUTPUT=${output}
            -DMIRELOCK_EMBED_FUNCTION=${E_FUNCTION} -P "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    DEPENDS "${manifest}" ${depends} "${CMAKE_CURRENT_FUNCTION_LIST_FILE}"
    COMMENT "Embedding resources of ${target}"
    VERBATIM)
  target_sources(${target} PRIVATE "${output}")
endfunction()

# Script mode: write the C++ source.
if(CMAKE_SCRIPT_MODE_FILE AND DEFINED MIRELOCK_EMBED_OUTPUT)
  _mirelock_read_resource_manifest("${MIRELOCK_EMBED_MANIFEST}" entry)

  string(REGEX MATCH "^(.*)::([^:]+)$" qualified "${MIRELOCK_EMBED_FUNCTION}")
  if(qualified)
    set(namespace "${CMAKE_MATCH_1}")
    set(function_name "${CMAKE_MATCH_2}")
  else()
    set(namespace "")
    set(function_name "${MIRELOCK_EMBED_FUNCTION}")
  endif()

  set(sixteen_bytes "")
  foreach(i RANGE 31)
    string(APPEND sixteen_bytes ".")
  endforeach()

  set(data "")
  set(rows "")
  list(LENGTH entry_FILES count)
  if(count GREATER 0)
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
      list(GET entry_TYPES ${i} type)
      list(GET entry_IDS ${i} id)
      list(GET entry_FILES ${i} name)
      file(READ "${MIRELOCK_EMBED_BASE_DIR}/${name}" hex HEX)
      string(LENGTH "${hex}" hex_length)
      math(EXPR size "${hex_length} / 2")
      string(REPLACE "\\" "\\\\" quoted_name "${name}")
      string(REPLACE "\"" "\\\"" quoted_name "${quoted_name}")
      if(size GREATER 0)
        # Sixteen bytes to a row keeps the source readable and fast to compile.
        string(REGEX REPLACE "(${sixteen_bytes})" "\\1\n" hex "${hex}")
        string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," hex "${hex}")
        string(APPEND data "constexpr unsigned char kData${i}[] = {\n${hex}\n};\n")
        set(bytes "{kData${i}, ${size}}")
      else()
        set(bytes "{}")
      endif()
      string(APPEND rows "    {${type}u, ${id}u, \"${quoted_name}\", ${bytes}},\n")
    endforeach()
    set(table "constexpr platform::Resource kTable[] = {\n${rows}};\n")
    set(body "return kTable;")
  else()
    set(table "")
    set(body "return {};")
  endif()

  set(definition "std::span<const platform::Resource> ${function_name}() { ${body} }\n")
  if(namespace)
    set(definition "namespace ${namespace} {\n${definition}}\n")
  endif()
  file(WRITE "${MIRELOCK_EMBED_OUTPUT}.tmp"
    "// Generated from ${MIRELOCK_EMBED_MANIFEST}; do not edit.\n"
    "#include \"platform/resources/resources.h\"\n\n"
    "namespace {\n${data}${table}}  // namespace\n\n"
    "${definition}")
  # Only a changed source is rebuilt.
  file(COPY_FILE "${MIRELOCK_EMBED_OUTPUT}.tmp" "${MIRELOCK_EMBED_OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${MIRELOCK_EMBED_OUTPUT}.tmp")
endif()
