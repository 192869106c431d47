zelvo_bench(bench_hap SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hap_frame_bench.cpp DEPS zelvo_hap)
