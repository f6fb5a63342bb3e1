/*
 * Checks a batch of PNG files against the pixel limits by their headers alone, and decodes a
 * batch, both on the caller's ParallelFor. Each index writes only to its own slot in vectors sized
 * beforehand, so the workers need no lock and the results keep the order of the paths. A file's
 * failure becomes text or a zero in its slot, while an exceeded total budget is thrown.
 */
#include "image/decode_files.hpp"

#include <cinttypes>
#include <cstdio>
#include <new>

#include "image/png_file.hpp"

namespace quench::tool {

std::vector<std::string> check_pixel_budget(std::span<const std::filesystem::path> paths, const DecodeLimits& limits,
                                            const ParallelFor& parallel, double copies, std::vector<int64_t>* out) {
    std::vector<int64_t> pixels(paths.size(), 0);
    std::vector<std::string> refused(paths.size());
    parallel(paths.size(), [&](std::size_t i) {
        try {
            pixels[i] = static_cast<int64_t>(read_png_file_header(paths[i], limits).pixels());
        } catch (const ImageError& e) {
            // Refused for its size when it reads without the limits.
            try {
                // A second read with the limits lifted tells the two kinds of failure apart: if it
                // succeeds, size was the only objection and the first message is kept; if it
                // throws too, the slot stays empty for the decode to report.
                read_png_file_header(paths[i], DecodeLimits{INT64_MAX, INT64_MAX, INT64_MAX});
                refused[i] = e.what();
            } catch (const std::exception&) {}
        } catch (const std::exception&) {}
    });
    std::vector<std::string> errors;
    for (std::string& e : refused)
        if (!e.empty()) errors.push_back(std::move(e));
    int64_t total = 0;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        total += pixels[i];
        if (pixels[i] > pixels[largest]) largest = i;
    }
    // The images made from the decoded ones (scaled copies) count as well.
    const double made = static_cast<double>(total) * copies;
    // Filled before the budget test, so the caller has the counts even when this throws.
    if (out != nullptr) *out = pixels;
    // Reaching the budget exactly is allowed: 1000 pixels with copies 1.5 make 1500, which passes
    // a limit of 1500 and not one of 1499.
    if (made <= static_cast<double>(limits.max_total_pixels)) return errors;
    char text[224];
    if (copies == 1.0) {
        // Four bytes a pixel: 268435456 pixels are 1.0 GiB.
        std::snprintf(text, sizeof text,
                      "the inputs hold %" PRId64 " pixels (%.1f GiB as RGBA), more than the budget of ", total,
                      static_cast<double>(total) * 4 / (1 << 30));
    } else {
        std::snprintf(text, sizeof text,
                      "the inputs hold %" PRId64
                      " pixels, %.0f with their scaled copies (--scale; %.1f GiB as "
                      "RGBA), more than the budget of ",
                      total, made, made * 4 / (1 << 30));
    }
    throw PixelBudgetError(text + std::to_string(limits.max_total_pixels) + " (--max-total-pixels " +
                           std::to_string(limits.max_total_pixels) + "); the largest is " + paths[largest].string() +
                           "; raise the budget with --max-total-pixels N if the machine has the memory");
}

std::vector<DecodedFile> decode_png_files(std::span<const std::filesystem::path> paths, const DecodeLimits& limits,
                                          const ParallelFor& parallel, const std::function<void()>& decoded) {
    std::vector<DecodedFile> files(paths.size());
    parallel(paths.size(), [&](std::size_t i) {
        DecodedFile& file = files[i];
        try {
            file.image = decode_png_file(paths[i], limits);
        } catch (const ImageError& e) {
            file.error = e.what();
        } catch (const std::bad_alloc&) {
            // Reading the file or a buffer of the decoder's; the image itself
            // is already reported with its size by decode_png_file.
            file.image = {};
            file.error = paths[i].string() + ": too large: out of memory";
        } catch (const std::exception& e) {
            file.image = {};
            file.error = paths[i].string() + ": " + e.what();
        }
        // Called for failed files too, so a progress count reaches the number of paths.
        decoded();
    });
    return files;
}

}  // namespace quench::tool
