// "quench pack -h --format": each format's conventions, from its records.
#include <string>
#include <vector>

#include "pack/formats/exporter.hpp"
#include "util/options.hpp"

namespace quench::tool::pack::formats {

namespace {

// The capability is tested before the convention: a format that cannot write animations gets no
// numbering rule at all, whatever its conventions hold. Otherwise the rule is shown either as the
// default or as what --animations would switch on.
std::string names_text(const Capabilities& can, const Conventions& c) {
    std::string s = c.strip_extension ? "without extension (hero/head)" : "the path with its extension (hero/head.png)";
    if (!can.animations) return s + "; no animations written";
    const std::string rule = c.numbering == Numbering::Underscore
                                 ? "an index only from a trailing _N (walk_01; a single one too)"
                                 : "a trailing number after '_', '-', '.', ' ' or none (walk_01, walk-2, walk3), two "
                                   "or more frames";
    s += c.animations ? "; animations: " + rule : "; whole, no animations (--animations: " + rule + ")";
    return s;
}

// The ring counts are plain text here, while the alpha row prints bleed_passes_for beside them, so
// a change to that function has to be made in these sentences too.
std::string alpha_text(Alpha alpha) {
    switch (alpha) {
    case Alpha::PremultipliedOnLoad:
        return "the engine premultiplies each page as it loads or uploads it: no bleed, colour under alpha 0 cleared";
    case Alpha::StraightFiltered:
        return "straight, filtered bilinearly without mipmaps: the 1-pixel ring filtering reaches is bled, the rest "
               "cleared";
    case Alpha::StraightBledOnImport:
        return "straight; the engine's importer bleeds alpha-0 texels itself (fix_alpha_border): no bleed, cleared";
    // Leaves the switch for the return below. Without a default label, compilers that check enum
    // switches can point out a new Alpha value.
    case Alpha::Unknown: break;
    }
    return "the template's engine, unknown: 4 rings bled (two mipmap levels)";
}

// One data file sees every page, so its animations stay whole; only the per-page case needs the
// advice about splitting.
std::string pages_text(const Capabilities& c) {
    std::string s = c.pages == PageFiles::OneFile ? "one data file for every page" : "a data file per page";
    if (!c.animations) return s + "; no animations";
    if (c.pages == PageFiles::OneFile) return s + "; animations whole across pages";
    return s +
           ", each with its own page's animations: one split over pages is warned about, and "
           "--animations-on-one-page keeps each on one page";
}

}  // namespace

// Walks the format list once, adding one group and six rows per format. The texts are derived from
// the records and from refusal(), so the help follows a changed capability.
std::string conventions_help() {
    std::vector<HelpGroup> groups;
    std::vector<OptionHelp> rows;
    for (const FormatInfo* f : all_formats()) {
        const Capabilities& c = f->capabilities;
        const Conventions& k = f->conventions;
        const std::string name(f->name);
        // The group and its rows carry the bare name; only the heading shows the argument the
        // template needs.
        groups.push_back({name, (name == "template" ? "template:FILE" : name) + ": " + std::string(f->summary)});
        auto row = [&](const char* what, std::string text) {
            rows.push_back({{name, what, "", std::move(text)}, {}, {}});
        };
        row("names", names_text(c, k));
        row("rotation", c.rotation == Turn::None        ? "refused (--rotate)"
                        : c.rotation == Turn::Clockwise ? "stored turned clockwise"
                                                        : "stored turned counter-clockwise");
        row("alpha", alpha_text(k.alpha) + " (--alpha-bleed auto = " + std::to_string(bleed_passes_for(k.alpha)) + ")");
        // The refusal's sentence without its "--format NAME".
        const std::optional<std::string> refused = refusal(*f, Request{.premultiply = true});
        // "--format " is 9 characters, so the search starts at the name and stops at the space
        // after it: "--format cocos2d cannot tell..." becomes "it cannot tell...". This relies on
        // names without spaces and on a refusal that continues with a space, not with "'s engine".
        row("premultiply",
            refused ? "refused: it " + refused->substr(refused->find(' ', 9) + 1) : std::string(k.premultiplied_note));
        row("pages", pages_text(c));
        row("scale", c.scale == Scaling::Refused ? "refused: its engine would draw the frames smaller"
                                                 : std::string(k.scale_note));
    }
    return "What each --format writes with no option given, as its engine's own tools do; every option\n"
           "overrides its default.\n\n" +
           format_options_help(groups, rows);
}

}  // namespace quench::tool::pack::formats
