// Reduction of 16-bit PNG samples to 8 bits.
#pragma once

#include <cstdint>

namespace quench::tool {

// The nearest 8-bit value, v * 255 / 65535 rounded half up: PNG's sample-depth
// scaling. Taking the high byte instead is off by one for about half of all
// values (0x00ff becomes 0 rather than 1, 0xff7f 254 rather than 255).
constexpr uint8_t narrow_sample(uint16_t v) { return static_cast<uint8_t>((uint32_t{v} * 255 + 32767) / 65535); }

static_assert(narrow_sample(0) == 0 && narrow_sample(0xffff) == 255);
static_assert(narrow_sample(0x0080) == 0 && narrow_sample(0x0081) == 1);  // the first step sits at 128.5
static_assert(narrow_sample(0x00ff) == 1 && narrow_sample(0xff7f) == 255);
static_assert(narrow_sample(0x0101 * 77) == 77);  // exact multiples of 257 map back exactly

}  // namespace quench::tool
