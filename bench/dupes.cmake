# The catalogue generator for morvfind --dupes (bench/dupes_bench.sh).
add_executable(dupes_catalogue ${CMAKE_CURRENT_SOURCE_DIR}/dupes_catalogue.cpp)
target_link_libraries(dupes_catalogue PRIVATE morv_catalogue_read morv_btree_write morv_extended)
set_target_properties(dupes_catalogue PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
