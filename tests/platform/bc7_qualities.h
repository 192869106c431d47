// The kit's parameter record at each encoder quality, for the BC7 kit's tests.
#pragma once

#include <cstdint>

#include "platform/bc7enc/bc7enc.h"

namespace bc7test {

struct Quality {
    const char* name;
    uint32_t partition_limit;
    uint32_t search_level;
};
inline constexpr Quality kQualities[] = {{"fast", 4, 0}, {"normal", 16, 1}, {"slow", 64, 4}};

inline bc7enc_compress_block_params params_for(const Quality& q) {
    bc7enc_compress_block_params p;
    bc7enc_compress_block_params_init(&p);
    p.partition_limit = q.partition_limit;
    p.search_level = q.search_level;
    return p;
}

}  // namespace bc7test
