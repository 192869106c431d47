# hap_compare: texture blocks that differ between two Hap frames, and PSNR of decoded frames
# against their source (bench/simd_vs_plain.sh). A plain program, not a Google Benchmark.
add_executable(hap_compare ${CMAKE_CURRENT_LIST_DIR}/hap_compare.cpp)
target_link_libraries(hap_compare PRIVATE zelvo_platform)
target_include_directories(hap_compare PRIVATE ${PROJECT_SOURCE_DIR})
