// Seeds for the frame-header fuzz target: the Hap frames the frame fuzz target starts from.
#include "tests/HAP/fuzz/hap_frame_seed_writer.cpp"
