# BC7 (Hap R) quality and speed: PSNR and megapixels per second per quality, beside DXT1 and
# scaled YCoCg on the same frame.
zelvo_bench(bc7_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/bc7_bench.cpp DEPS zelvo_dxtenc zelvo_platform)
