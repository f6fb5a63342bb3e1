/*
 * Walks the tags of a Mustache-style template and throws FormatError when a list section sits
 * inside one of the same name or when sections nest too deep. A single pass moves from one opening
 * delimiter to the next, keeps the open sections on a stack, and follows tags that change the
 * delimiters. Nothing is rendered, and a tag without its closing delimiter ends the scan without
 * an error.
 */
#include "pack/formats/template_limits.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "pack/formats/exporter.hpp"

namespace quench::tool::pack::formats {

// Lists of the data: a section of one inside a section of the same name
// would repeat the whole list for each item, without end in sight.
constexpr std::string_view kLists[] = {"rects", "relatedFiles", "animations", "frames"};

namespace {

std::string trimmed(std::string_view s) {
    const std::size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    const std::size_t b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}

}  // namespace

void check_template_sections(std::string_view text, const std::string& path) {
    std::string open = "{{", close = "}}";
    std::vector<std::string> sections;
    uint32_t line = 1;
    std::size_t counted = 0;
    // Counts newlines on from where the last call stopped, so the positions passed in must not go
    // backwards.
    auto line_at = [&](std::size_t at) {
        for (; counted < at && counted < text.size(); ++counted) line += text[counted] == '\n';
        return std::to_string(line);
    };
    for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at)) {
        std::size_t body = at + open.size();
        std::string_view end = close;
        // {{{name}}}: the extra brace belongs to the tag.
        if (open == "{{" && body < text.size() && text[body] == '{') end = "}}}";
        const std::size_t stop = text.find(end, body);
        if (stop == std::string_view::npos) return;
        const std::string_view tag = text.substr(body, stop - body);
        // Moved past the tag before any branch, since each continue resumes the search from here;
        // otherwise the same tag would be found again.
        at = stop + end.size();
        if (tag.empty()) continue;
        const char kind = tag[0];
        // For "{{=<% %>=}}" the tag is "=<% %>=", so open becomes "<%" and close "%>" until
        // another such tag. The size check keeps a lone "=" from serving as both marks.
        if (kind == '=' && tag.size() >= 2 && tag.back() == '=') {
            const std::string inner = trimmed(tag.substr(1, tag.size() - 2));
            const std::size_t space = inner.find_first_of(" \t");
            if (space == std::string::npos) return;
            open = inner.substr(0, space);
            close = trimmed(std::string_view(inner).substr(space));
            if (open.empty() || close.empty()) return;
            continue;
        }
        if (kind == '#' || kind == '^') {
            const std::string name = trimmed(tag.substr(1));
            if (std::find(std::begin(kLists), std::end(kLists), name) != std::end(kLists) &&
                std::find(sections.begin(), sections.end(), name) != sections.end())
                throw FormatError(path + ":" + line_at(at) + ": section '" + name +
                                  "' inside a section of the same name (the list would repeat for each of its items)");
            sections.push_back(name);
            // Checked after the push, so exactly kMaxSectionDepth open sections are still allowed.
            if (sections.size() > kMaxSectionDepth)
                throw FormatError(path + ":" + line_at(at) + ": sections nested more than " +
                                  std::to_string(kMaxSectionDepth) + " deep");
        } else if (kind == '/' && !sections.empty()) {
            sections.pop_back();
        }
    }
}

}  // namespace quench::tool::pack::formats
