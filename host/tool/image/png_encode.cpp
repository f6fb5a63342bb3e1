// RGBA8 PNG encoding: rows filtered and compressed with libdeflate in strips.
#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <span>
#include <string>

#include "image/deflate_strips.hpp"
#include "image/image.hpp"
#include "image/png_encoding.hpp"
#include "image/png_filters.hpp"

namespace quench::tool {

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t kPixelBytes = sizeof(Color32);
// Strips of about this many filtered bytes: restarting the compressor's
// history costs 0.2% in size (against 1 MiB strips), a 4096x4096 page gives
// 15 threads eight strips each, and each thread's buffers stay near 1 MiB.
constexpr std::size_t kStripBytes = std::size_t{1} << 19;
// A strip's filter is chosen by compressing this share of its rows (two
// bands, at a quarter and three quarters) at the fastest level.
constexpr std::size_t kSampleShare = 32;

void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, std::size_t length) {
    put32(out, static_cast<uint32_t>(length));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + length);
    put32(out, libdeflate_crc32(0, out.data() + start, length + 4));
}

// The rows [first, end) of the image, filtered with `filter`, in a buffer the
// thread keeps until its next call.
std::span<const uint8_t> filtered_rows(const Image& image, std::size_t first, std::size_t end, PngFilter filter) {
    const std::size_t rowBytes = static_cast<std::size_t>(image.width) * kPixelBytes;
    const auto* pixels = reinterpret_cast<const uint8_t*>(image.pixels.data());
    thread_local std::vector<uint8_t> out;
    out.resize((end - first) * (rowBytes + 1));
    for (std::size_t y = first; y < end; ++y) {
        const uint8_t* row = pixels + y * rowBytes;
        filter_row(filter, row, y > 0 ? row - rowBytes : nullptr, rowBytes, kPixelBytes,
                   &out[(y - first) * (rowBytes + 1)]);
    }
    return out;
}

// The filters worth trying at `level`: "none" and "up" suit sprite sheets
// (flat or noisy art, rows like the row above) and cost nothing to apply.
std::span<const PngFilter> candidates(int level) {
    static constexpr PngFilter kCheap[] = {PngFilter::None, PngFilter::Up};
    if (level == 0) return std::span(kCheap, 1);
    if (level < 10) return kCheap;
    return kPngFilters;
}

// The candidate whose sample bands compress smallest (the first on a tie).
PngFilter sampled_filter(const Image& image, std::size_t first, std::size_t end, int level) {
    const std::span<const PngFilter> filters = candidates(level);
    if (filters.size() == 1) return filters[0];
    const std::size_t rows = end - first;
    const std::size_t band = std::max<std::size_t>(1, rows / kSampleShare);
    PngFilter best = filters[0];
    std::size_t bestSize = SIZE_MAX;
    for (PngFilter filter : filters) {
        std::size_t size = 0;
        for (std::size_t at : {first + rows / 4, first + rows * 3 / 4}) {
            const std::size_t stop = std::min(end, at + band);
            size += deflated_size(filtered_rows(image, at, stop, filter), 1);
        }
        if (size < bestSize) best = filter, bestSize = size;
    }
    return best;
}

DeflatedStrip encode_strip(const Image& image, std::size_t first, std::size_t end, int level, bool last) {
    if (level < kPngSmallest) {
        return deflate_strip(filtered_rows(image, first, end, sampled_filter(image, first, end, level)), level, last);
    }
    DeflatedStrip best;
    for (PngFilter filter : kPngFilters) {
        DeflatedStrip strip = deflate_strip(filtered_rows(image, first, end, filter), level, last);
        if (best.bytes.empty() || strip.bytes.size() < best.bytes.size()) best = std::move(strip);
    }
    return best;
}

}  // namespace

PngEncoding::PngEncoding(const Image& image, int level) : image_(image), level_(std::clamp(level, 0, kPngSmallest)) {
    const std::string name = "encode_png";
    if (image.width <= 0 || image.height <= 0)
        throw ImageError(name + ": cannot encode a " + std::to_string(image.width) + "x" +
                         std::to_string(image.height) + " image");
    const std::size_t width = static_cast<std::size_t>(image.width), height = static_cast<std::size_t>(image.height);
    if (image.pixels.size() < width * height)
        throw ImageError(name + ": image holds " + std::to_string(image.pixels.size()) + " pixels, " +
                         std::to_string(width * height) + " needed");
    const std::size_t filteredRowBytes = width * kPixelBytes + 1;
    stripRows_ = std::max<std::size_t>(1, kStripBytes / filteredRowBytes);
    strips_.resize((height + stripRows_ - 1) / stripRows_);
    crcs_.resize(strips_.size());
}

void PngEncoding::encode_strip(std::size_t s) {
    const std::size_t height = static_cast<std::size_t>(image_.height);
    const std::size_t first = s * stripRows_, end = std::min(height, first + stripRows_);
    DeflatedStrip& strip = strips_.at(s);
    strip = quench::tool::encode_strip(image_, first, end, level_, s + 1 == strips_.size());
    // The strip's IDAT chunk is checked by a CRC over its type and data: all
    // of it here but the zlib stream's trailer, which the last one adds in finish().
    uint32_t crc = libdeflate_crc32(0, "IDAT", 4);
    if (s == 0) {
        const std::array<uint8_t, 2> header = zlib_framing({}, level_).header;
        crc = libdeflate_crc32(crc, header.data(), header.size());
    }
    crcs_[s] = libdeflate_crc32(crc, strip.bytes.data(), strip.bytes.size());
}

std::vector<uint8_t> PngEncoding::head() const {
    std::vector<uint8_t> out(std::begin(kSignature), std::end(kSignature));
    const auto width = static_cast<uint32_t>(image_.width), height = static_cast<uint32_t>(image_.height);
    uint8_t ihdr[13] = {};
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<uint8_t>(width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<uint8_t>(height >> (24 - 8 * i));
    }
    ihdr[8] = 8;  // bits per sample
    ihdr[9] = 6;  // RGBA
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
    return out;
}

void PngEncoding::write_chunk(std::size_t s, const std::function<void(std::span<const uint8_t>)>& out) {
    // One IDAT chunk per strip, the zlib header in the first and the adler32
    // of every strip in the last.
    std::vector<uint8_t>& bytes = strips_.at(s).bytes;
    const bool first = s == 0, last = s + 1 == strips_.size();
    std::array<uint8_t, 2> header{};
    std::array<uint8_t, 4> trailer{};
    if (first) header = zlib_framing({}, level_).header;
    if (last) trailer = zlib_framing(strips_, level_).trailer;
    const std::size_t length = bytes.size() + (first ? header.size() : 0) + (last ? trailer.size() : 0);
    // Length, type and the zlib header before the strip; the trailer and the CRC after it.
    std::array<uint8_t, 10> before = {static_cast<uint8_t>(length >> 24),
                                      static_cast<uint8_t>(length >> 16),
                                      static_cast<uint8_t>(length >> 8),
                                      static_cast<uint8_t>(length),
                                      'I',
                                      'D',
                                      'A',
                                      'T',
                                      header[0],
                                      header[1]};
    uint32_t crc = crcs_[s];
    if (last) crc = libdeflate_crc32(crc, trailer.data(), trailer.size());
    const std::array<uint8_t, 8> after = {trailer[0],
                                          trailer[1],
                                          trailer[2],
                                          trailer[3],
                                          static_cast<uint8_t>(crc >> 24),
                                          static_cast<uint8_t>(crc >> 16),
                                          static_cast<uint8_t>(crc >> 8),
                                          static_cast<uint8_t>(crc)};
    out(std::span(before).first(first ? 10 : 8));
    out(bytes);
    out(std::span(after).subspan(last ? 0 : 4));
    bytes = {};
}

std::span<const uint8_t> PngEncoding::tail() {
    static constexpr uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    return kEnd;
}

std::vector<uint8_t> PngEncoding::finish() {
    // Each strip's bytes are let go once copied, so the file and its strips
    // are never held twice over.
    std::size_t total = sizeof kSignature + 25 + 12;
    for (const DeflatedStrip& s : strips_) total += s.bytes.size() + 12;
    std::vector<uint8_t> out = head();
    out.reserve(total + 6);
    for (std::size_t k = 0; k < strips_.size(); ++k)
        write_chunk(k, [&out](std::span<const uint8_t> piece) { out.insert(out.end(), piece.begin(), piece.end()); });
    strips_.clear();
    crcs_.clear();
    const std::span<const uint8_t> end = tail();
    out.insert(out.end(), end.begin(), end.end());
    return out;
}

std::vector<uint8_t> encode_png(const Image& image, int level) {
    PngEncoding encoding(image, level);
    for (std::size_t s = 0; s < encoding.strips(); ++s) encoding.encode_strip(s);
    return encoding.finish();
}

}  // namespace quench::tool
