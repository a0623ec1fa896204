# Warnings as errors for all of our own code, and the sanitizer switch.
add_compile_options(-Wall -Wextra -Wpedantic -Werror -Wno-unused-parameter)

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
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
    ENVIRONMENT "MIRELOCK_TEST_MODE=1")
endfunction()
