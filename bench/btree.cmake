# Index insertion and indexing against SQLite (bench/btree_bench.sh).
find_package(SQLite3 REQUIRED)
add_executable(btree_insert ${CMAKE_CURRENT_SOURCE_DIR}/btree_insert.cpp)
target_link_libraries(btree_insert PRIVATE morv_catalogue SQLite::SQLite3)
set_target_properties(btree_insert PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
