# The archive walk alone (bench/build_bench.sh): archive_walk lists every
# ZIP archive named on its command line with the archive reader.
add_executable(archive_walk ${CMAKE_CURRENT_SOURCE_DIR}/archive_walk.cpp)
target_link_libraries(archive_walk PRIVATE morv_zip)
set_target_properties(archive_walk PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
