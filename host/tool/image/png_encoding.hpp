// One image's PNG encoding as independent strip tasks, so that a caller can
// spread the strips of all its images over one pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "image/deflate_strips.hpp"
#include "image/image.hpp"

namespace quench::tool {

// Rows are cut into strips of about 512 KiB that depend only on the image's
// size, so the bytes never depend on which thread ran which strip.
class PngEncoding {
public:
    // Throws ImageError as encode_png does. `image` must outlive the encoding.
    PngEncoding(const Image& image, int level);

    std::size_t strips() const noexcept { return strips_.size(); }
    // Filters and compresses strip `s`; every strip once, from any thread.
    void encode_strip(std::size_t s);
    // The PNG file, once every strip is encoded.
    std::vector<uint8_t> finish();

    // The same file in pieces, for a caller that writes each as soon as it
    // can: head(), then each strip's chunk in strip order once that strip is
    // encoded (the last one's once every strip is), then tail().
    // write_chunk gives the chunk to `out` in parts and lets the strip's bytes go.
    std::vector<uint8_t> head() const;
    void write_chunk(std::size_t s, const std::function<void(std::span<const uint8_t>)>& out);
    static std::span<const uint8_t> tail();

private:
    const Image& image_;
    int level_;
    std::size_t stripRows_ = 1;
    std::vector<DeflatedStrip> strips_;
    std::vector<uint32_t> crcs_;  // each strip's IDAT CRC, but for the last one's trailer
};

}  // namespace quench::tool
