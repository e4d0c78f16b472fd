# The archive test (bench/test_bench.sh): test_collection writes a
# collection of ZIP archives holding members of every method the decoders
# know; decode_speed measures the decoders per core against zlib's inflate.
add_executable(test_collection ${CMAKE_CURRENT_SOURCE_DIR}/test_collection.cpp)
target_link_libraries(test_collection PRIVATE morv_decode morv_zip)
add_executable(decode_speed ${CMAKE_CURRENT_SOURCE_DIR}/decode_speed.cpp)
target_link_libraries(decode_speed PRIVATE morv_decode)
set_target_properties(test_collection decode_speed PROPERTIES
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
