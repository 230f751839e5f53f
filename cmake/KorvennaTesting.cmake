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

# One precompiled header of GoogleTest and Asio's core (not its SSL part, which would pull OpenSSL
# into every test program), shared by the test programs on Asio. A precompiled header is only taken
# when the compiler's settings match those it was made with, so the producer and every program that
# takes it share -pthread (GLib's tests bring it), Asio's deprecation switch and the test
# optimisation; -Winvalid-pch (CMake adds it) with -Werror fails a program that could not use it.
# Off by default: measured on this machine under load, a sanitizer build's test file compiled no
# faster with it (the header is 180 MB), and in release, at -O1, it made g++ 12 report a false
# -Warray-bounds in the key tests.
option(KORVENNA_TEST_PCH "Test programs on Asio share one precompiled header (GoogleTest, Asio)" OFF)
set(KORVENNA_TEST_PCH_FLAGS -pthread)

function(korvenna_test_pch_producer)
  if(NOT KORVENNA_TEST_PCH OR KORVENNA_FUZZ)
    return()
  endif()
  file(WRITE ${CMAKE_BINARY_DIR}/korvenna_test_pch.cpp "// The producer of the test programs' precompiled header.\n")
  add_library(korvenna_test_pch STATIC ${CMAKE_BINARY_DIR}/korvenna_test_pch.cpp)
  target_compile_options(korvenna_test_pch PRIVATE ${KORVENNA_WARNINGS} ${KORVENNA_TEST_OPTIMIZE}
                         ${KORVENNA_TEST_PCH_FLAGS})
  target_compile_definitions(korvenna_test_pch PRIVATE BOOST_ASIO_NO_DEPRECATED)
  target_link_libraries(korvenna_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(korvenna_test_pch PRIVATE
    <gtest/gtest.h>
    <gmock/gmock.h>
    <boost/asio/awaitable.hpp>
    <boost/asio/co_spawn.hpp>
    <boost/asio/detached.hpp>
    <boost/asio/io_context.hpp>
    <boost/asio/ip/tcp.hpp>
    <boost/asio/steady_timer.hpp>
    <boost/asio/strand.hpp>
    <boost/asio/use_awaitable.hpp>
  )
endfunction()

# korvenna_links_any(<target> <libraries> <out>): whether <target> links one of <libraries>,
# directly or through what it links.
function(korvenna_links_any target libraries out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    if(t IN_LIST libraries)
      set(${out} TRUE PARENT_SCOPE)
      return()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      list(APPEND todo ${aliased})
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(deps ${t} ${property})
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# korvenna_use_test_pch(<target>): a test program on Asio (through the async runtime or the test
# peer) takes the shared precompiled header. The others keep their plain includes: forced on a
# test of the crypto library, the header made its compile slower.
function(korvenna_use_test_pch target)
  korvenna_links_any(${target} "async;Boost::headers" on_asio)
  if(NOT on_asio)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${KORVENNA_TEST_PCH_FLAGS})
  target_compile_definitions(${target} PRIVATE BOOST_ASIO_NO_DEPRECATED)
  target_precompile_headers(${target} REUSE_FROM korvenna_test_pch)
endfunction()
