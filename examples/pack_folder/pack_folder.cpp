// Packs a folder of PNG sprites into OUTDIR, as `quench pack --padding 2 --rotate` would.
// usage: pack_folder FOLDER OUTDIR
#include <quench/pack.hpp>

#include <cstdio>
#include <vector>

// Packs one folder of sprites into an output folder through the library's pack call, then prints a
// summary and each written file; it exits with 2 on wrong usage and 1 on a PackError.
int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER OUTDIR\n", argv[0]);
        return 2;
    }
    quench::PackOptions options;
    options.padding = 2;
    options.rotate = true;
    options.library = QUENCH_LIBRARY_FILE;
    const std::vector<quench::PackInput> inputs = {quench::PackInput::file(argv[1])};
    try {
        const quench::PackResult result = quench::pack_to_folder(inputs, argv[2], options);
        // Occupancy is a fraction, so 0.875 prints as 87.5%.
        std::printf("%u sprites on %u page(s), occupancy %.1f%%\n", result.sprites, result.page_count,
                    100 * result.occupancy);
        for (const std::string& file : result.written) std::printf("wrote %s\n", file.c_str());
    } catch (const quench::PackError& e) {
        // One error can carry several messages, each printed on its own line.
        for (const std::string& message : e.messages()) std::fprintf(stderr, "error: %s\n", message.c_str());
        return 1;
    }
    return 0;
}
