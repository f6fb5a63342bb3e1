/*
 * Looks up the first argument in one constant table of commands and hands the remaining arguments
 * to the matching function, whose result becomes the exit code. The usage text, the spelling
 * suggestions and the shell completion read the same table, so a new row reaches all of them. The
 * table is searched before the built-in words such as help and complete, so a row with one of
 * those names would hide the built-in. Misuse caught here returns 2.
 */
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/commands.hpp"
#include "output/staged_output.hpp"
#include "util/text.hpp"

namespace {

struct Command {
    std::string_view name;
    std::string_view summary;
    // Gets the arguments after the command name and returns the process exit code.
    int (*run)(std::span<char* const> args);
    std::string (*completion)();  // its options, for the shell completion
};

// Every command, in the order the usage lists them.
constexpr Command kCommands[] = {
    {"pack", "trim sprites and pack them into atlas pages with a data file", quench::tool::run_pack,
     quench::tool::pack_completion},
    {"build", "build the atlases of a project file, incrementally", quench::tool::run_build,
     quench::tool::build_completion},
    {"init", "write a commented starting project file for a folder of sprites", quench::tool::run_init,
     quench::tool::init_completion},
    {"clean", "remove a project's build cache", quench::tool::run_clean, quench::tool::clean_completion},
    {"rects", "print the tight rectangle of non-transparent pixels of PNG files", quench::tool::run_rects,
     quench::tool::rects_completion},
    {"info", "print the library's exports and debug tables", quench::tool::run_info, quench::tool::info_completion},
};

std::string usage() {
    std::string text = "usage: quench <command> [options]\n\ncommands:\n";
    for (const Command& c : kCommands) {
        std::string line = "  " + std::string(c.name);
        // Pads the name to a fixed column: two spaces and "pack" make 6 characters, so 3 spaces
        // follow. Since resize() also cuts, names must stay within 6 characters to keep a gap
        // before the summary.
        line.resize(9, ' ');
        text += line + std::string(c.summary) + "\n";
    }
    text +=
        "\n"
        "Run 'quench <command> -h' (or 'quench help <command>') for the options of a\n"
        "command, 'quench --version' for the version; 'man quench' has examples.\n";
    return text;
}

// Matches the exact, case-sensitive name. The result points into the constant table, so it stays
// valid; null means no such command.
const Command* find_command(std::string_view name) {
    for (const Command& c : kCommands)
        if (c.name == name) return &c;
    return nullptr;
}

int unknown_command(std::string_view name) {
    std::vector<std::string_view> names;
    for (const Command& c : kCommands) names.push_back(c.name);
    // Not a table row, so it has to be added by hand to be suggested.
    names.push_back("help");
    const std::string best = quench::tool::closest_spelling(name, names);
    // A string_view need not end in a null, so the name is printed by length. An empty suggestion
    // blanks all three of its parts.
    std::fprintf(stderr, "error: unknown command '%.*s'%s%s%s\n%s", static_cast<int>(name.size()), name.data(),
                 best.empty() ? "" : " (did you mean '", best.c_str(), best.empty() ? "" : "'?)", usage().c_str());
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usage().c_str(), stderr);
        return 2;
    }
    // The tool owns its process: an interrupted run removes its temporaries,
    // and the crash tests may inject faults into its file operations.
    quench::tool::pack::set_signal_cleanup(true);
    quench::tool::pack::enable_fault_injection();
    const std::string_view command = argv[1];
    // argc is at least 2 here; "quench pack a b" has argc 4 and leaves two arguments, while a lone
    // command leaves an empty span.
    const std::span<char* const> args(argv + 2, static_cast<std::size_t>(argc - 2));
    if (const Command* c = find_command(command)) return c->run(args);
    if (command == "-h" || command == "--help" || (command == "help" && args.empty())) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (command == "help") {
        // "quench help pack" is "quench pack -h".
        const Command* c = find_command(args[0]);
        if (c == nullptr) return unknown_command(args[0]);
        if (args.size() > 1) {
            std::fputs("error: 'quench help' takes one command\n", stderr);
            return 2;
        }
        // The span holds char*, which a string literal cannot initialise, hence a writable array.
        static char help[] = "-h";
        char* const helpArgs[] = {help};
        return c->run(std::span<char* const>(helpArgs, 1));
    }
    // For the shell completion, not listed: "complete commands", "complete
    // COMMAND" (its options), "complete atlases [PROJECT]".
    if (command == "complete" && args.size() >= 1) {
        const std::string_view what = args[0];
        std::string text;
        if (what == "commands") {
            for (const Command& c : kCommands) text += std::string(c.name) + "\n";
            text += "help\n";
        } else if (what == "atlases") {
            text = quench::tool::project_atlas_names(args.size() > 1 ? std::string_view(args[1]) : "");
        } else if (const Command* c = find_command(what)) {
            text = c->completion();
        } else {
            // Fails without a message, unlike unknown_command().
            return 2;
        }
        std::fwrite(text.data(), 1, text.size(), stdout);
        return 0;
    }
    if (command == "--version") {
        std::printf("quench %s\n", QUENCH_VERSION);
        return 0;
    }
    // A bare "complete" also ends up here, as its branch needs an argument.
    return unknown_command(command);
}
