# morv_module(<lib> [SOURCES files...] [DEPS libs...])
# Builds a static library from the module's sources (every *.cpp of the
# directory that is not a test, or the SOURCES given) and one GoogleTest
# program per <name>_test.cpp beside them.
function(morv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;TESTS;DEPS" ${ARGN})
  if("SOURCES" IN_LIST ARGN)
    set(srcs ${M_SOURCES})
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "(_test|_main)\\.cpp$")
  endif()
  list(FILTER srcs EXCLUDE REGEX "^$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    # A module whose sources are not written yet: headers only.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if("TESTS" IN_LIST ARGN)
    set(tests ${M_TESTS})
  else()
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  endif()
  foreach(t ${tests})
    get_filename_component(tn ${t} NAME_WE)
    add_executable(${tn} ${t})
    target_link_libraries(${tn} PRIVATE ${name} GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${tn} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endforeach()
endfunction()

# morv_pytest(<file.py>): an end-to-end test run by the system interpreter
# with the built programs named in its environment.
function(morv_pytest file)
  get_filename_component(tn ${file} NAME_WE)
  add_test(NAME e2e_${tn} COMMAND ${MORV_PYTHON} ${file})
  set_tests_properties(e2e_${tn} PROPERTIES TIMEOUT 1200
    ENVIRONMENT "MORVDBB=$<TARGET_FILE:morvdbb>;MORVFIND=$<TARGET_FILE:morvfind>;MORV_TESTBIN=${CMAKE_BINARY_DIR}/tests;MORV_SOURCE=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/lib;PYTHONDONTWRITEBYTECODE=1")
endfunction()
