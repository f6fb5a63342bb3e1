// MD5, evaluated by the compiler only.
//
// The library names its exported strings after the MD5 digest of their bytes;
// the names are fixed in the ABI header, and the static assertions next to the
// strings recompute the digest, so a string and its name can never drift apart.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace quench::md5 {

struct Digest {
    uint8_t bytes[16];
};

consteval uint32_t rotl(uint32_t x, int c) { return (x << c) | (x >> (32 - c)); }

consteval Digest of(const char* text, size_t length) {
    constexpr int shifts[64] = {7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 7,  12, 17, 22, 5,  9,  14, 20, 5,  9,
                                14, 20, 5,  9,  14, 20, 5,  9,  14, 20, 4,  11, 16, 23, 4,  11, 16, 23, 4,  11, 16, 23,
                                4,  11, 16, 23, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21, 6,  10, 15, 21};
    // K[i] = floor(abs(sin(i + 1)) * 2^32)
    constexpr uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    // Padded message: the bytes, 0x80, zeros, then the bit length, to a multiple of 64.
    const size_t padded = ((length + 8) / 64 + 1) * 64;
    auto byte_at = [&](size_t i) -> uint8_t {
        if (i < length) return static_cast<uint8_t>(text[i]);
        if (i == length) return 0x80;
        if (i >= padded - 8) return static_cast<uint8_t>((uint64_t{length} * 8) >> (8 * (i - (padded - 8))));
        return 0;
    };
    for (size_t block = 0; block < padded; block += 64) {
        uint32_t m[16] = {};
        for (int w = 0; w < 16; ++w)
            for (int b = 0; b < 4; ++b) m[w] |= uint32_t{byte_at(block + 4 * w + b)} << (8 * b);
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; ++i) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t next = b + rotl(a + f + K[i] + m[g], shifts[i]);
            a = d;
            d = c;
            c = b;
            b = next;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    Digest digest{};
    for (int i = 0; i < 16; ++i) digest.bytes[i] = static_cast<uint8_t>(state[i / 4] >> (8 * (i % 4)));
    return digest;
}

// True when `hex` (32 lower-case digits) spells the digest of the text.
consteval bool matches(const char* text, size_t length, const char* hex) {
    constexpr char digits[] = "0123456789abcdef";
    const Digest d = of(text, length);
    for (int i = 0; i < 16; ++i)
        if (hex[2 * i] != digits[d.bytes[i] >> 4] || hex[2 * i + 1] != digits[d.bytes[i] & 15]) return false;
    return hex[32] == '\0';
}

}  // namespace quench::md5
