# GoogleTest: Debian's installed package for native builds; for the
# cross build, compiled from the sources Debian ships in /usr/src/googletest.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)

# Each test of a GoogleTest program as a CTest test of its own, listed when
# ctest runs (PRE_TEST), with a time limit (TIMEOUT, 120 s unless given) and
# any further test properties (PROPERTIES ...). A cross-built program is
# listed through Wine, whose start can take longer than the default 5 s.
function(vesk_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "PROPERTIES")
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  set(discovery)
  if(CMAKE_CROSSCOMPILING)
    set(discovery DISCOVERY_TIMEOUT 60)
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${discovery}
    PROPERTIES TIMEOUT ${arg_TIMEOUT} ${arg_PROPERTIES})
endfunction()
