# The tests that start threads, by test program (GoogleTest) or test name
# (end-to-end): they carry the label "threads", and `make test` runs them
# again in the ThreadSanitizer build (build-tsan, ctest -L threads). Rename
# an entry with its program; a name that no test has stops the configure.
set(MORV_THREAD_TESTS
  file_crc_test       # FileCrc sums with two helper threads
  file_io_test        # DosCommitFiles flushes on threads of its own
  commit_test         # commits flush the catalogue files on helper threads
  serial_worker_test  # the worker thread of SerialWorker
  e2e_test_extended_writer  # MORV.DB's writer thread failing in a run
  read_ahead_test     # the read-ahead's workers
  listing_ahead_test  # archive walks read ahead by workers
  e2e_test_read_ahead # whole runs with and without read-ahead
  console_test        # the key watcher thread
  count_ahead_test    # the quick count on a thread of its own
  e2e_test_console    # the key watcher and the stop signals in a real terminal
  e2e_test_golden     # whole runs: FileCrc and the console
)

# The test properties "LABELS threads" for a test program or end-to-end
# test of the list above, else none; records the name for
# morv_check_thread_tests.
function(morv_test_labels name out)
  set_property(GLOBAL APPEND PROPERTY MORV_TEST_NAMES ${name})
  if(name IN_LIST MORV_THREAD_TESTS)
    set(${out} LABELS threads PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# Stops the configure when MORV_THREAD_TESTS names a test that does not
# exist (renamed or removed), so that no thread test silently drops out of
# the ThreadSanitizer run.
function(morv_check_thread_tests)
  get_property(names GLOBAL PROPERTY MORV_TEST_NAMES)
  foreach(t ${MORV_THREAD_TESTS})
    if(NOT t IN_LIST names)
      message(FATAL_ERROR "MORV_THREAD_TESTS (cmake/modules.cmake) names ${t}, which is no test")
    endif()
  endforeach()
endfunction()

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
  if(NOT BUILD_TESTING)
    set(tests "")
  endif()
  foreach(t ${tests})
    get_filename_component(tn ${t} NAME_WE)
    add_executable(${tn} ${t})
    target_link_libraries(${tn} PRIVATE ${name} GTest::gtest GTest::gtest_main GTest::gmock)
    morv_test_labels(${tn} labels)
    gtest_discover_tests(${tn} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 ${labels})
  endforeach()
endfunction()

# morv_pytest(<file.py>): an end-to-end test run by the system interpreter
# with the built programs named in its environment.
function(morv_pytest file)
  get_filename_component(tn ${file} NAME_WE)
  add_test(NAME e2e_${tn} COMMAND ${MORV_PYTHON} ${file})
  morv_test_labels(e2e_${tn} labels)
  set_tests_properties(e2e_${tn} PROPERTIES TIMEOUT 1200 ${labels}
    ENVIRONMENT "MORVDBB=$<TARGET_FILE:morvdbb>;MORVFIND=$<TARGET_FILE:morvfind>;MORV_TESTBIN=${CMAKE_BINARY_DIR}/tests;MORV_SOURCE=${PROJECT_SOURCE_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/lib;PYTHONDONTWRITEBYTECODE=1")
endfunction()
