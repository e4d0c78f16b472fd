# CRC-32 speed (bench/crc_bench.sh): crc_file runs FileCrc over one file,
# crc_memory measures CrcUpdate per method on a buffer in memory.
add_executable(crc_file ${CMAKE_CURRENT_SOURCE_DIR}/crc_file.cpp)
target_link_libraries(crc_file PRIVATE morv_fileutil)
add_executable(crc_memory ${CMAKE_CURRENT_SOURCE_DIR}/crc_memory.cpp)
target_link_libraries(crc_memory PRIVATE morv_fileutil benchmark::benchmark)
set_target_properties(crc_file crc_memory PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
