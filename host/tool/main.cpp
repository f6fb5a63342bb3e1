#include <cstdio>
#include <cstring>
#include <span>

#include "commands/commands.hpp"
#include "output/staged_output.hpp"

namespace {

constexpr const char* kUsage =
    "usage: quench <command> [options]\n"
    "\n"
    "commands:\n"
    "  pack   trim sprites and pack them into atlas pages with a data file\n"
    "  build  build the atlases of a project file, incrementally\n"
    "  init   write a commented starting project file for a folder of sprites\n"
    "  rects  print the tight rectangle of non-transparent pixels of PNG files\n"
    "  info   print the library's exports and debug tables\n"
    "\n"
    "Run 'quench <command> -h' for the options of a command, 'quench --version'\n"
    "for the version.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // The tool owns its process: an interrupted run removes its temporaries,
    // and the crash tests may inject faults into its file operations.
    quench::tool::pack::set_signal_cleanup(true);
    quench::tool::pack::enable_fault_injection();
    const char* command = argv[1];
    const std::span<char* const> args(argv + 2, static_cast<std::size_t>(argc - 2));
    if (std::strcmp(command, "pack") == 0) return quench::tool::run_pack(args);
    if (std::strcmp(command, "build") == 0) return quench::tool::run_build(args);
    if (std::strcmp(command, "init") == 0) return quench::tool::run_init(args);
    if (std::strcmp(command, "rects") == 0) return quench::tool::run_rects(args);
    if (std::strcmp(command, "info") == 0) return quench::tool::run_info(args);
    if (std::strcmp(command, "-h") == 0 || std::strcmp(command, "--help") == 0) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (std::strcmp(command, "--version") == 0) {
        std::printf("quench %s\n", QUENCH_VERSION);
        return 0;
    }
    std::fprintf(stderr, "error: unknown command '%s'\n%s", command, kUsage);
    return 2;
}
