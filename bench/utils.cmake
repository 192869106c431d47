zelvo_bench(bench_fast_zcpy SOURCES ${CMAKE_CURRENT_LIST_DIR}/fast_zcpy_bench.cpp DEPS zelvo_utils)
