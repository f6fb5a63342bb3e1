#include "image/decode_files.hpp"

#include <new>

namespace quench::tool {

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
        decoded();
    });
    return files;
}

}  // namespace quench::tool
