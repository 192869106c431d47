zelvo_bench(bench_encoder SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/encoder_bench.cpp DEPS zelvo_encoder)
