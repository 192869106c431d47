# Per-kernel timings: each slot's scalar kernel and its twins on the same prepared inputs, one
# file per kernel family under bench/kernels/.
file(GLOB kernel_bench_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/kernels/*.cpp)
# It times twins against their scalar kernels, so it exists only with the SIMD units.
if(kernel_bench_srcs AND ZELVO_SIMD)
  zelvo_bench(kernel_bench SOURCES ${kernel_bench_srcs} DEPS zelvo_dxtenc)
  target_include_directories(kernel_bench PRIVATE ${PROJECT_SOURCE_DIR})
endif()
