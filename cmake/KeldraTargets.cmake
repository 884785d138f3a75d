include(GoogleTest)

# keldra_library(NAME SOURCES ... DEPS ...): a static library for one src/ folder.
# Its public headers are included as "folder/header.h" from src/.
function(keldra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(keldra_${name} STATIC ${ARG_SOURCES})
  target_include_directories(keldra_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(keldra_${name} PUBLIC ${ARG_DEPS})
endfunction()

# keldra_app_library(NAME SOURCES ... DEPS ...): a shared library that the
# executable can load as the desktop program. It exports keldra_app_entry
# (app/app_library.h) and nothing else: the static libraries inside keep
# their symbols, and their globals, to themselves.
function(keldra_app_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
endfunction()

# keldra_test(NAME SOURCES ... DEPS ... [LABEL unit]): one GoogleTest program,
# its cases registered with CTest under the label.
function(keldra_test name)
  cmake_parse_arguments(ARG "" "LABEL" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} keldra_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  keldra_tsan_visible(${name})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# keldra_tsan_visible(TARGET): in the ThreadSanitizer build, the program
# shows the race detector what libsodium and libargon2, which are not
# instrumented, read and write in its buffers (tests/support/tsan_libs.cc).
function(keldra_tsan_visible target)
  if(KELDRA_SANITIZE STREQUAL "thread")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:keldra_tsan_libs>)
    target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  endif()
endfunction()
