# Helpers every folder uses to declare its libraries, tests and fuzzers the same way.
include(GoogleTest)

# korvenna_library(<name> SOURCES ... [DEPS ...])
# A static library with its public headers in include/ and the house warnings. The real target is
# korvenna_<name> (so the archive is libkorvenna_<name>.a and never takes a system library's name,
# as libcrypto.a would); other folders link it as korvenna::<name>, and the folder's own settings
# after the call name korvenna_<name>.
function(korvenna_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(target korvenna_${name})
  add_library(${target} STATIC ${ARG_SOURCES})
  add_library(korvenna::${name} ALIAS ${target})
  target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_compile_options(${target} PRIVATE ${KORVENNA_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS})
endfunction()

# korvenna_gtest(<name> SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest binary; each TEST becomes its own CTest case.
function(korvenna_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  if(KORVENNA_FUZZ)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${KORVENNA_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}")
endfunction()

# korvenna_fuzzer(<name> SOURCES ... [DEPS ...] [SECONDS n])
# Built only in the fuzz configuration (clang, -fsanitize=fuzzer); registered as a bounded CTest run.
function(korvenna_fuzzer name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;DEPS" ${ARGN})
  if(NOT KORVENNA_FUZZ)
    return()
  endif()
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 30)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY KORVENNA_FUZZERS ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${name}
    COMMAND ${name} -max_total_time=${ARG_SECONDS} -rss_limit_mb=2048 -malloc_limit_mb=512 ${corpus})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${ARG_SECONDS}0)
endfunction()
