// Decoding many PNG files at once, with one failure policy for every command.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/image.hpp"
#include "util/parallel.hpp"

namespace quench::tool {

// One file's outcome: its image, or the reason it has none.
struct DecodedFile {
    Image image;
    std::string error;  // "<file>: <reason>"; empty when decoded

    bool ok() const noexcept { return error.empty(); }
};

// The files' headers add up to more decoded pixels than
// DecodeLimits::max_total_pixels; what() gives the total, the budget and the
// option that raises it.
class PixelBudgetError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads every header of `paths` and returns the errors of those refused for
// their size (too large for the limits), in order, each naming its file, so
// that nothing need be decoded when one would be refused (other header
// failures are left for the decode to report); throws
// PixelBudgetError when the headers that can be read add up, times `copies`
// (1 plus the images made from each, such as scaled copies), to more than
// DecodeLimits::max_total_pixels. `pixels`, when given, receives each file's
// pixels by its header (0 for a header that cannot be read or is refused).
std::vector<std::string> check_pixel_budget(std::span<const std::filesystem::path> paths, const DecodeLimits& limits,
                                            const ParallelFor& parallel, double copies,
                                            std::vector<int64_t>* pixels = nullptr);

// Every file decoded, in the order given, on `parallel`; `decoded` is called
// (from any thread) after each file. A failure in one file never stops the
// others: decoder errors, running out of memory and any other exception become
// that file's error, always naming the file. The caller checks the total
// budget first (check_pixel_budget), once over everything it will hold.
std::vector<DecodedFile> decode_png_files(
    std::span<const std::filesystem::path> paths, const DecodeLimits& limits, const ParallelFor& parallel,
    const std::function<void()>& decoded = [] {});

}  // namespace quench::tool
