// Packs sprites drawn in memory and prints where each frame went; writes nothing.
// The library is found beside libquench_pack.so, wherever the package is installed.
#include <quench/pack.hpp>

#include <cstdio>
#include <vector>

namespace {

// A side x side square, opaque inside a transparent margin of `margin` pixels.
quench::RgbaImage square(int32_t side, int32_t margin, uint8_t red) {
    // The zero fill leaves the whole image transparent black, so the loops below need to touch
    // just the inner square. Casting the side to size_t first keeps the size computation out of
    // 32-bit int arithmetic.
    quench::RgbaImage image{side, side, std::vector<uint8_t>(std::size_t(side) * side * 4, 0)};
    for (int32_t y = margin; y < side - margin; ++y)
        for (int32_t x = margin; x < side - margin; ++x) {
            // Rows are packed without padding, four bytes a pixel. With side 16, the pixel at x 3,
            // y 3 starts at byte (3 * 16 + 3) * 4 = 204.
            uint8_t* p = &image.pixels[(std::size_t(y) * side + x) * 4];
            p[0] = red, p[3] = 255;
        }
    return image;
}

}  // namespace

int main() {
    std::vector<quench::PackInput> inputs;
    for (int i = 0; i < 6; ++i)
        inputs.push_back(
            quench::PackInput::pixels("square" + std::to_string(i), square(16 + 8 * i, 3, uint8_t(40 * i))));
    quench::PackOptions options;
    options.format = "json-array";
    try {
        const quench::PackResult result = quench::pack(inputs, options);
        for (const quench::PackedPage& page : result.pages)
            std::printf("%s: %dx%d, %zu bytes\n", page.png.name.c_str(), page.pixels.width, page.pixels.height,
                        page.png.bytes.size());
        for (const quench::PackedFrame& f : result.frames)
            std::printf("%s: page %u at %d,%d, %dx%d, offset %d,%d in %dx%d\n", f.name.c_str(), f.page, f.x, f.y, f.w,
                        f.h, f.offset_x, f.offset_y, f.source_w, f.source_h);
    } catch (const quench::PackError& e) {
        for (const std::string& message : e.messages()) std::fprintf(stderr, "error: %s\n", message.c_str());
        return 1;
    }
    return 0;
}
