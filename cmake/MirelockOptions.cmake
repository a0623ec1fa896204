# Warnings for all of our own code, as errors in our CI and development builds (MIRELOCK_WERROR),
# and the sanitizer switch.
add_compile_options(-Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(MIRELOCK_WERROR)
  add_compile_options(-Werror)
endif()
# GCC 12 reports array bounds, string overflows and overlapping copies inside the standard
# library's inlined code at -O2 and -O3 that cannot happen (its known false positives); the
# sanitizer run checks real bounds instead.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
endif()

if(MIRELOCK_SANITIZE)
  add_compile_options(-fsanitize=${MIRELOCK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${MIRELOCK_SANITIZE})
endif()

# mirelock_add_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# One test binary per unit; LABELS choose the runs it takes part in:
#   unit    - the plain and the address/undefined sanitizer runs
#   threads - also the thread sanitizer run
#   e2e     - drives mirelock-host and real peers (plain run only)
function(mirelock_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} mirelock_test_main GTest::gtest GTest::gmock Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # A test compiled differently from the shared header would silently parse it again: say so.
  target_precompile_headers(${name} REUSE_FROM mirelock_test_pch)
  target_compile_options(${name} PRIVATE -Winvalid-pch)
  if(MIRELOCK_SANITIZE MATCHES "address")
    target_link_libraries(${name} PRIVATE mirelock_asan_options)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  # The test main (tests/support/test_main.cpp) sets MIRELOCK_TEST_MODE too, and ends with 77
  # when a test was skipped and none failed.
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
    ENVIRONMENT "MIRELOCK_TEST_MODE=1" SKIP_RETURN_CODE 77)
endfunction()

# mirelock_add_e2e_test(<name> SOURCES ... [LIBS ...] [LABELS ...])
# A test that runs mirelock-host on the plug-in (see tests/support/host_cli.h).
function(mirelock_add_e2e_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS e2e)
  endif()
  mirelock_add_test(${name} SOURCES ${T_SOURCES}
    LIBS ${T_LIBS} mirelock_hostwav mirelock_testsupport LABELS ${T_LABELS})
  target_compile_definitions(${name} PRIVATE
    MIRELOCK_HOST_PATH="$<TARGET_FILE:mirelock-host>"
    MIRELOCK_PLUGIN_PATH="$<TARGET_FILE:mirelock>")
  add_dependencies(${name} mirelock-host mirelock)
endfunction()
