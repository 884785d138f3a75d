include(GoogleTest)

# keldra_library(NAME SOURCES ... DEPS ...): a static library for one src/ folder.
# Its public headers are included as "folder/header.h" from src/.
function(keldra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(keldra_${name} STATIC ${ARG_SOURCES})
  target_include_directories(keldra_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(keldra_${name} PUBLIC ${ARG_DEPS})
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
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
