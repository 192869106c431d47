zelvo_bench(cluster_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cluster_bench.cpp DEPS zelvo_dxtenc)
