# Runs the resource embedder on manifests it must reject or accept.
# Usage: cmake -DEMBED_SCRIPT=<EmbedResources.cmake> -DWORK_DIR=<dir> -P manifest_check.cmake
cmake_minimum_required(VERSION 3.25)

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(WRITE "${WORK_DIR}/a.lua" "x = 1\n")
set(failures 0)

# expect: ACCEPT or the text the error must contain.
function(check label manifest_text expect)
  file(WRITE "${WORK_DIR}/manifest.txt" "${manifest_text}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -DMIRELOCK_EMBED_MANIFEST=${WORK_DIR}/manifest.txt
            -DMIRELOCK_EMBED_BASE_DIR=${WORK_DIR} -DMIRELOCK_EMBED_OUTPUT=${WORK_DIR}/out.cpp
            -DMIRELOCK_EMBED_FUNCTION=F -P "${EMBED_SCRIPT}"
    RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(expect STREQUAL "ACCEPT")
    set(ok FALSE)
    if(result EQUAL 0)
      set(ok TRUE)
    endif()
  else()
    # CMake wraps long messages; compare with the line breaks undone.
    string(REGEX REPLACE "[ \t\n]+" " " flat_error "${error}")
    string(FIND "${flat_error}" "${expect}" at)
    set(ok FALSE)
    if(NOT result EQUAL 0 AND at GREATER_EQUAL 0)
      set(ok TRUE)
    endif()
  endif()
  if(ok)
    message(STATUS "ok: ${label}")
  else()
    message(STATUS "FAILED: ${label} (exit ${result}): ${error}")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  endif()
endfunction()

check("empty manifest" "# nothing yet\n\n" ACCEPT)
file(READ "${WORK_DIR}/out.cpp" empty_source)
if(NOT empty_source MATCHES "std::span<const platform::Resource> F\\(\\) { return {}; }")
  message(STATUS "FAILED: an empty manifest must give an empty table")
  math(EXPR failures "${failures} + 1")
endif()
check("one entry" "256 1 a.lua\n" ACCEPT)
check("duplicate" "256 1 a.lua\n256 1 a.lua\n" "listed twice")
check("duplicate behind leading zeros" "256 1 a.lua\n0256 001 a.lua\n" "listed twice")
check("id too large" "256 4294967296 a.lua\n" "does not fit 32 bits")
check("type too large" "99999999999 1 a.lua\n" "does not fit 32 bits")
check("no file name" "256 1\n" "expected '<type> <id> <file>'")
check("id not a number" "256 one a.lua\n" "expected '<type> <id> <file>'")
check("missing file" "256 1 missing.lua\n" "missing.lua")

file(REMOVE_RECURSE "${WORK_DIR}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} manifest checks failed")
endif()
