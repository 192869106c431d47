// Writes the generated cluster-fit tables: dxtenc_gen_tables OUTPUT.cpp
#include <cstdio>
#include <fstream>
#include <iostream>

#include "dxtenc/gen/cluster_table_gen.h"

// Writes the generated table source to the path given as the only argument, and exits with 2 on
// bad usage or 1 on a failed write.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.cpp\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[1], std::ios::binary);
    out << cluster_gen::generate_cluster_tables_source();
    // Closing first flushes the buffered text, so the test below also catches errors from the last
    // write.
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
