// CSS sprites: one class per frame (background image and position, width,
// height) and an HTML page showing every frame, which doubles as a preview.
// A class is the frame name, escaped for CSS; every page of the atlas can be
// in the one stylesheet since each rule names its image. CSS has no place
// for trim offsets nor rotation, so both are refused; an empty sprite gets
// its size and no background.
#include "pack/formats/registry.hpp"
#include "pack/formats/text.hpp"

namespace quench::tool::pack::formats {

namespace {

bool ident_char(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c >= 0x80;
}

// `name` as a CSS class selector's identifier: ASCII that is not an
// identifier character is escaped with a backslash, a leading digit (or
// "-" and a digit) as a hexadecimal escape.
std::string css_ident(std::string_view name) {
    std::string out;
    for (std::size_t k = 0; k < name.size(); ++k) {
        const auto c = static_cast<unsigned char>(name[k]);
        const bool leadingDigit = c >= '0' && c <= '9' && (k == 0 || (k == 1 && name[0] == '-'));
        if (leadingDigit) {
            out += "\\3";
            out += char(c);
            out += ' ';
        } else if (ident_char(c)) {
            out += char(c);
        } else {
            out += '\\';
            out += char(c);
        }
    }
    if (out == "-") out = "\\-";
    return out;
}

// A class attribute splits at white space, so a name with some cannot be one class.
void check_name(std::string_view name) {
    if (name.empty() || name.find_first_of(" \t\n\r\f") != std::string_view::npos || has_control(name))
        throw FormatError("frame '" + printable(name) +
                          "' cannot be a CSS class (empty, white space or a control character)");
}

// A CSS string's contents: quotes and backslashes escaped.
std::string css_string(std::string_view text) {
    std::string out;
    for (const char c : valid_utf8(text)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

std::string px(int64_t v) { return v == 0 ? "0" : std::to_string(v) + "px"; }

class CssExporter final : public Exporter {
public:
    std::vector<std::string> file_names(const std::string& stem, std::size_t) const override {
        return {stem + ".css", stem + ".html"};
    }

    std::vector<DataFile> write(const Atlas& atlas, std::span<const std::string> names) const override {
        std::string css = "/* quench " + std::string(QUENCH_VERSION) + " */\n";
        std::string html = "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>" + xml_text(atlas.name) +
                           "</title>\n<link rel=\"stylesheet\" href=\"" + xml_text(names[0]) +
                           "\">\n<style>\nbody { margin: 8px; background: #808080; }\n"
                           "figure { display: inline-block; margin: 4px; vertical-align: top; }\n"
                           "figcaption { font: 10px monospace; }\n</style>\n</head>\n<body>\n";
        for (const Frame& f : atlas.frames) {
            check_name(f.name);
            const std::string name = valid_utf8(f.name);
            css += "." + css_ident(name) + " { ";
            if (!f.empty()) {
                css += "background: url(\"" + css_string(atlas.pages[f.page].image) + "\") " + px(-int64_t{f.x}) + " " +
                       px(-int64_t{f.y}) + " no-repeat; ";
            }
            css += "width: " + px(f.w) + "; height: " + px(f.h) + "; }\n";
            const std::string attr = xml_text(name);
            html += "<figure><div class=\"" + attr + "\" data-frame=\"" + attr + "\"></div><figcaption>" + attr +
                    "</figcaption></figure>\n";
        }
        html += "</body>\n</html>\n";
        return {{names[0], std::move(css)}, {names[1], std::move(html)}};
    }
};

}  // namespace

const FormatInfo& css_format() {
    static const FormatInfo info{
        "css",
        "CSS sprites, one class per frame, with an HTML preview page",
        {.rotation = Turn::None,
         .trim_offsets = false,
         .pages = PageFiles::OneFile,
         .pivots = false,
         .borders = false,
         .animations = false},
        {.alpha = Alpha::PremultipliedOnLoad},
        [](const std::string&) -> std::unique_ptr<Exporter> { return std::make_unique<CssExporter>(); }};
    return info;
}

}  // namespace quench::tool::pack::formats
