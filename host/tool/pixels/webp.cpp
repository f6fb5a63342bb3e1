/*
 * Encodes one image into a WebP file held in memory, through libwebp's C interface. The settings
 * are filled in and validated first, then the pixels are imported into a picture, and the encoder
 * sends its output to a memory writer. A libwebp call that fails becomes an ImageError, and guards
 * release libwebp's buffers on the way out.
 */
#include "pixels/webp.hpp"

#include <webp/encode.h>

#include <memory>
#include <string>

namespace quench::tool::pixels {

std::vector<uint8_t> encode_webp(const Image& image, const WebpOptions& options) {
    const std::string name = "encode_webp";
    if (image.width <= 0 || image.height <= 0 || image.width > kWebpMaxSide || image.height > kWebpMaxSide)
        throw ImageError(name + ": cannot encode a " + std::to_string(image.width) + "x" +
                         std::to_string(image.height) + " image (sides 1.." + std::to_string(kWebpMaxSide) + ")");
    WebPConfig config;
    if (!WebPConfigInit(&config)) throw ImageError(name + ": libwebp version mismatch");
    config.lossless = options.lossless ? 1 : 0;
    // In lossless mode libwebp reads quality as compression effort, so the library's default is
    // left in place.
    if (!options.lossless) config.quality = static_cast<float>(options.quality);
    // Lossless drops colour under transparent pixels unless told to keep it.
    config.exact = 1;
    // One thread per page: pages are already encoded in parallel.
    config.thread_level = 0;
    if (!WebPValidateConfig(&config)) throw ImageError(name + ": invalid settings");

    WebPPicture picture;
    if (!WebPPictureInit(&picture)) throw ImageError(name + ": libwebp version mismatch");
    // Set before the import, which picks its target format from it: ARGB for lossless, YUV for
    // lossy, where RGB is not kept exactly.
    picture.use_argb = options.lossless ? 1 : 0;
    picture.width = image.width;
    picture.height = image.height;
    std::unique_ptr<WebPPicture, void (*)(WebPPicture*)> pictureGuard(&picture, &WebPPictureFree);
    if (!WebPPictureImportRGBA(&picture, reinterpret_cast<const uint8_t*>(image.pixels.data()), image.width * 4))
        throw ImageError(name + ": out of memory");

    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    std::unique_ptr<WebPMemoryWriter, void (*)(WebPMemoryWriter*)> writerGuard(&writer, &WebPMemoryWriterClear);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    if (!WebPEncode(&config, &picture))
        throw ImageError(name + ": encoding failed (libwebp error " + std::to_string(picture.error_code) + ")");
    // Copies the bytes out before writerGuard frees the writer's buffer.
    return std::vector<uint8_t>(writer.mem, writer.mem + writer.size);
}

}  // namespace quench::tool::pixels
