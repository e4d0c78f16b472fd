# Central directory and member extraction (bench/zip_bench.sh): zip_extract
# lists an archive's directory or extracts one member in the program.
add_executable(zip_extract ${CMAKE_CURRENT_SOURCE_DIR}/zip_extract.cpp)
target_link_libraries(zip_extract PRIVATE morv_zip)
set_target_properties(zip_extract PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
