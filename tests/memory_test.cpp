// The library's byte copy and fill through their exports, with each buffer sized
// to the count and placed against a PROT_NONE page at one end, then the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "quench/runtime.hpp"
#include "support/guarded_buffer.hpp"
#include "support/loaded_library.hpp"

namespace {

using quench::test::GuardedBuffer;
using Align = GuardedBuffer::Align;

using quench::test::loaded_library;

// Every length from 0 to 300, so each small size and tail is tried, then lengths on and beside 512
// and 4096, and some a few bytes past a larger power of two (2097155 is 2097152 + 3). All of them
// fit in an int32_t, which the fill test relies on when it narrows the count.
std::vector<int64_t> Counts() {
    std::vector<int64_t> counts;
    for (int64_t n = 0; n <= 300; ++n) counts.push_back(n);
    for (int64_t n : {511, 512, 513, 1000, 4095, 4096, 4097, 16411, 65573, 2097155}) counts.push_back(n);
    return counts;
}

TEST(Memory, CopyMovesExactlyCountBytes) {
    const auto copy = loaded_library().function<quench_memcpy_fn>(QUENCH_SYM_MEMCPY);
    for (int64_t n : Counts())
        for (Align sourceAlign : {Align::End, Align::Start})
            for (Align destAlign : {Align::End, Align::Start}) {
                SCOPED_TRACE(testing::Message() << "count " << n);
                GuardedBuffer source(n, sourceAlign), dest(n, destAlign);
                // 131 is odd, so any 256 consecutive bytes are all different (7, 138, 13, ...) and
                // a block copied from the wrong offset shows up in the comparison.
                for (int64_t i = 0; i < n; ++i) source.data()[i] = static_cast<uint8_t>(i * 131 + 7);
                dest.fill(0xEE);
                copy(dest.data(), source.data(), n);
                // This compares only the n bytes asked for. An access past them is left to the
                // guard page, which is why both ends are tried for source and destination
                // independently.
                ASSERT_EQ(0, std::memcmp(dest.data(), source.data(), n));
            }
}

TEST(Memory, CopyLeavesBytesAroundTheRangeAlone) {
    // Every alignment of the destination inside a 32-byte line, with margins.
    const auto copy = loaded_library().function<quench_memcpy_fn>(QUENCH_SYM_MEMCPY);
    // The furthest write ends at 64 + 31 + 600 = 695 of 800 and the furthest read at 3 + 600 = 603
    // of 700, so a larger count or skew needs larger vectors.
    std::vector<uint8_t> source(700), dest(800);
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 37 + 1);
    for (int64_t n : {1, 3, 4, 17, 32, 63, 64, 65, 127, 128, 129, 160, 257, 600})
        for (int64_t skew = 0; skew < 32; ++skew) {
            std::memset(dest.data(), 0xEE, dest.size());
            // The source offset stays at 3 while skew runs through 0 to 31, so the two pointers
            // take every relative alignment modulo 32.
            copy(dest.data() + 64 + skew, source.data() + 3, n);
            for (int64_t i = 0; i < static_cast<int64_t>(dest.size()); ++i) {
                const bool inside = i >= 64 + skew && i < 64 + skew + n;
                // Undoes both offsets: the first byte inside, i = 64 + skew, must equal source[3].
                ASSERT_EQ(dest[i], inside ? source[i - 64 - skew + 3] : 0xEE) << "count " << n << " skew " << skew;
            }
        }
}

// There is no assertion: the buffer has no byte to touch, so a stray access is meant to fault.
// Read as unsigned, -1 would be a huge length, and INT64_MIN has no positive counterpart, so
// negating it does not help.
TEST(Memory, CopyOfNothingOrANegativeCountTouchesNothing) {
    const auto copy = loaded_library().function<quench_memcpy_fn>(QUENCH_SYM_MEMCPY);
    GuardedBuffer nothing(0);
    copy(nothing.data(), nothing.data(), 0);
    copy(nothing.data(), nothing.data(), -1);
    copy(nothing.data(), nothing.data(), INT64_MIN);
}

TEST(Memory, FillSetsExactlyCountBytes) {
    const auto fill = loaded_library().function<quench_memset_fn>(QUENCH_SYM_MEMSET);
    for (int64_t n : Counts())
        for (Align align : {Align::End, Align::Start}) {
            SCOPED_TRACE(testing::Message() << "count " << n);
            GuardedBuffer dest(n, align);
            dest.fill(0x11);
            // The fill export takes a 32-bit count where the copy takes 64 bits, hence the cast.
            fill(dest.data(), 0xC3, static_cast<int32_t>(n));
            for (int64_t i = 0; i < n; ++i) ASSERT_EQ(dest.data()[i], 0xC3) << "byte " << i;
        }
    GuardedBuffer nothing(0);
    fill(nothing.data(), 0xC3, 0);
    fill(nothing.data(), 0xC3, -5);
}

}  // namespace
