# One static library per module folder: every *.cpp but *_test.cpp goes into
# the library, every *_test.cpp into one test executable for the folder.
# Globbing keeps parallel work on a module from colliding in CMake files.
set(TAVRENLOK_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers
  # g++ 12 reports false -Wrestrict hits inside libstdc++ string code.
  -Wno-restrict)

#
# TSAN_TESTS names the test files that the ThreadSanitizer run
# (scripts/test-tsan) runs of this folder: a TAVRENLOK_TSAN build compiles
# only those into the folder's test executable.
function(tavrenlok_module name)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;EXCLUDE;TSAN_TESTS" ${ARGN})
  file(GLOB _all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(_src)
  set(_tests)
  foreach(f IN LISTS _all)
    get_filename_component(_base ${f} NAME)
    if(_base IN_LIST M_EXCLUDE)
      continue()
    endif()
    if(_base MATCHES "_test\\.cpp$")
      if(TAVRENLOK_TSAN AND M_TSAN_TESTS AND NOT _base IN_LIST M_TSAN_TESTS)
        continue()
      endif()
      list(APPEND _tests ${f})
    else()
      list(APPEND _src ${f})
    endif()
  endforeach()
  add_library(${name} STATIC ${_src})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${TAVRENLOK_WARNINGS})
  target_link_libraries(${name} PUBLIC ${M_DEPS})
  if(TAVRENLOK_BUILD_TESTS AND _tests)
    add_executable(${name}_tests ${_tests})
    target_compile_options(${name}_tests PRIVATE ${TAVRENLOK_WARNINGS})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} GTest::gmock GTest::gtest_main)
    # Listing a sanitized test binary's tests can take well over the
    # default five seconds on a busy two-core machine.
    gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES ENVIRONMENT "TAVRENLOK_TEST_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
