# The client's build settings: fixed when the program is built, compiled into one generated header
# (and the version into one generated source file).
#
# The defaults are the local configuration (the test peer on 127.0.0.1). A release build passes
# -DKORVENNA_RELEASE=ON together with the production host, port and key; it has no defaults.
# There is no built-in key: the local run takes the key the test peer generated on first start.

option(KORVENNA_RELEASE "Release configuration: the server endpoint and key must be given" OFF)

set(KORVENNA_SERVER_HOST "127.0.0.1" CACHE STRING "Messenger server host name (SNI)")
set(KORVENNA_SERVER_PORT "443" CACHE STRING "Messenger server TCP port")
set(KORVENNA_SERVER_PUBLIC_KEY "" CACHE STRING "Pinned server public key: 128 hex digits, x then y, big-endian")
set(KORVENNA_APP_VERSION "0.1.12" CACHE STRING "Application version")
set(KORVENNA_APP_IDENTIFIER "app.korvenna.desktop" CACHE STRING "Reverse-domain application identifier")
# The update files are served by the messenger's host; the port is its own setting so that the
# local and test configurations can point it at the test peer.
set(KORVENNA_UPDATE_PORT "443" CACHE STRING "TCP port of the update server on the messenger's host")
set(KORVENNA_UPDATE_MANIFEST_PATH "/update/version-linux.txt" CACHE STRING "Path of the version manifest")
set(KORVENNA_UPDATE_BINARY_PATH "/korvenna-linux-x86_64" CACHE STRING "Path of the program; its signature is at + .sig")

if(KORVENNA_RELEASE)
  foreach(var KORVENNA_SERVER_HOST KORVENNA_SERVER_PORT KORVENNA_SERVER_PUBLIC_KEY)
    get_property(given CACHE ${var} PROPERTY VALUE)
    if(given STREQUAL "" OR (var STREQUAL "KORVENNA_SERVER_HOST" AND given STREQUAL "127.0.0.1"))
      message(FATAL_ERROR "A release build needs -D${var}=...")
    endif()
  endforeach()
endif()

if(NOT KORVENNA_SERVER_PORT MATCHES "^[0-9]+$" OR KORVENNA_SERVER_PORT LESS 1 OR KORVENNA_SERVER_PORT GREATER 65535)
  message(FATAL_ERROR "KORVENNA_SERVER_PORT must be a TCP port, got '${KORVENNA_SERVER_PORT}'")
endif()
if(NOT KORVENNA_UPDATE_PORT MATCHES "^[0-9]+$" OR KORVENNA_UPDATE_PORT LESS 1 OR KORVENNA_UPDATE_PORT GREATER 65535)
  message(FATAL_ERROR "KORVENNA_UPDATE_PORT must be a TCP port, got '${KORVENNA_UPDATE_PORT}'")
endif()
# The paths go into the request line as they are, so they must be plain absolute paths.
foreach(var KORVENNA_UPDATE_MANIFEST_PATH KORVENNA_UPDATE_BINARY_PATH)
  if(NOT ${var} MATCHES "^/[A-Za-z0-9._~/-]*$")
    message(FATAL_ERROR "${var} must be an absolute path of letters, digits and ._~/-, got '${${var}}'")
  endif()
endforeach()
if(NOT KORVENNA_APP_VERSION MATCHES "^[0-9]+\\.[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "KORVENNA_APP_VERSION must look like 1.2.3, got '${KORVENNA_APP_VERSION}'")
endif()
if(NOT KORVENNA_APP_IDENTIFIER MATCHES "^[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+$")
  message(FATAL_ERROR "KORVENNA_APP_IDENTIFIER must be a reverse-domain name, got '${KORVENNA_APP_IDENTIFIER}'")
endif()
if(KORVENNA_SERVER_HOST MATCHES "[\"\\\\]")
  message(FATAL_ERROR "KORVENNA_SERVER_HOST has characters a host name cannot have")
endif()

# A key that is not a point of the curve would only fail at the first connect; refuse it here.
# The check is a small GMP program of its own, independent of the project's crypto.
if(NOT KORVENNA_SERVER_PUBLIC_KEY STREQUAL "")
  string(TOUPPER "${KORVENNA_SERVER_PUBLIC_KEY}" KORVENNA_SERVER_PUBLIC_KEY_UPPER)
  if(NOT KORVENNA_SERVER_PUBLIC_KEY_UPPER MATCHES "^[0-9A-F]+$")
    message(FATAL_ERROR "KORVENNA_SERVER_PUBLIC_KEY must be hexadecimal")
  endif()
  string(LENGTH "${KORVENNA_SERVER_PUBLIC_KEY}" key_len)
  if(NOT key_len EQUAL 128)
    message(FATAL_ERROR "KORVENNA_SERVER_PUBLIC_KEY must have 128 hex digits, got ${key_len}")
  endif()
  try_run(key_run_result key_compile_result
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/check_public_key.c
    LINK_LIBRARIES gmp
    COMPILE_OUTPUT_VARIABLE key_compile_output
    RUN_OUTPUT_VARIABLE key_run_output
    ARGS ${KORVENNA_SERVER_PUBLIC_KEY})
  if(NOT key_compile_result)
    message(FATAL_ERROR "could not build the key check (is libgmp-dev installed?):\n${key_compile_output}")
  endif()
  if(NOT key_run_result EQUAL 0)
    message(FATAL_ERROR "KORVENNA_SERVER_PUBLIC_KEY is not a valid point of the curve: ${key_run_output}")
  endif()
  set(KORVENNA_HAVE_SERVER_KEY 1)
else()
  set(KORVENNA_HAVE_SERVER_KEY 0)
endif()

set(KORVENNA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.hpp.in
  ${KORVENNA_GENERATED_DIR}/korvenna/build_config.hpp @ONLY)

# The version is compiled apart, so that the test build one patch step ahead (the update the
# update scenario installs) costs one small compile and a link, not a second build of the
# libraries: that program links its own version's object, and the linker then never takes this
# library's one from the archive.
string(REPLACE "." ";" version_parts "${KORVENNA_APP_VERSION}")
list(GET version_parts 0 version_major)
list(GET version_parts 1 version_minor)
list(GET version_parts 2 version_patch)
math(EXPR version_next_patch "${version_patch} + 1")
set(KORVENNA_APP_VERSION_NEXT "${version_major}.${version_minor}.${version_next_patch}")
foreach(variant IN ITEMS current next)
  if(variant STREQUAL "current")
    set(version_text ${KORVENNA_APP_VERSION})
  else()
    set(version_text ${KORVENNA_APP_VERSION_NEXT})
  endif()
  configure_file(${CMAKE_CURRENT_LIST_DIR}/build_version.cpp.in
    ${KORVENNA_GENERATED_DIR}/build_version_${variant}.cpp @ONLY)
endforeach()
set(KORVENNA_NEXT_VERSION_SOURCE ${KORVENNA_GENERATED_DIR}/build_version_next.cpp)

add_library(korvenna_build_version STATIC ${KORVENNA_GENERATED_DIR}/build_version_current.cpp)
target_include_directories(korvenna_build_version PRIVATE ${KORVENNA_GENERATED_DIR})
add_library(korvenna_build_config INTERFACE)
add_library(korvenna::build_config ALIAS korvenna_build_config)
target_include_directories(korvenna_build_config INTERFACE ${KORVENNA_GENERATED_DIR})
target_link_libraries(korvenna_build_config INTERFACE korvenna_build_version)
