# morvfind's lookup against SQLite's indexed lookup (bench/find_bench.sh).
find_package(SQLite3 REQUIRED)
add_executable(find_lookup ${CMAKE_CURRENT_SOURCE_DIR}/find_lookup.cpp)
target_link_libraries(find_lookup PRIVATE morv_find morv_btree_write benchmark::benchmark SQLite::SQLite3)
set_target_properties(find_lookup PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
