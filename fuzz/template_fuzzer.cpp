// Templates on arbitrary text: the section check either refuses one with a
// FormatError naming the file and a line, or the template parses (or fails
// to) and renders over a small atlas-shaped data set within a bounded size;
// nothing else escapes. Nesting deeper than the limit never passes the check
// (counted here on the template's own tags where it uses the default
// delimiters and no triple braces, so the count is exact).
#include <kainjow/mustache.hpp>

#include <cstdint>
#include <exception>
#include <string>

#include "fuzz_support.hpp"
#include "pack/formats/exporter.hpp"
#include "pack/formats/template_limits.hpp"

namespace {

using quench::fuzz::Fail;
using quench::fuzz::Literal;
namespace formats = quench::tool::pack::formats;
using Data = kainjow::mustache::data;

std::string test_case(const std::string& text) {
    return "const std::string text(" + Literal(text) + ", " + std::to_string(text.size()) +
           ");\nquench::tool::pack::formats::check_template_sections(text, \"t.mustache\");";
}

Data atlas_data() {
    Data root;
    Data rects(Data::type::list);
    for (const char* name : {"a.png", "b.png", "c.png"}) {
        Data r;
        r.set("name", name);
        r.set("first", Data(name[0] == 'a'));
        rects.push_back(r);
    }
    root.set("rects", rects);
    Data frames(Data::type::list);
    frames.push_back(Data("f"));
    Data animation;
    animation.set("name", "run");
    animation.set("frames", frames);
    Data animations(Data::type::list);
    animations.push_back(animation);
    animations.push_back(animation);
    root.set("animations", animations);
    Data related(Data::type::list);
    related.push_back(Data("x.json"));
    root.set("relatedFiles", related);
    return root;
}

// The deepest section nesting of `text` with plain {{ }} tags, or -1 when it
// uses anything that changes how tags are read.
long plain_depth(const std::string& text) {
    if (text.find("{{=") != std::string::npos || text.find("{{{") != std::string::npos) return -1;
    long depth = 0, deepest = 0;
    for (std::size_t at = text.find("{{"); at != std::string::npos; at = text.find("{{", at)) {
        const std::size_t end = text.find("}}", at + 2);
        if (end == std::string::npos) break;
        const char kind = end > at + 2 ? text[at + 2] : 0;
        if (kind == '#' || kind == '^') deepest = std::max(deepest, ++depth);
        if (kind == '/' && depth > 0) --depth;
        at = end + 2;
    }
    return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        formats::check_template_sections(text, "t.mustache");
    } catch (const formats::FormatError& e) {
        if (std::string(e.what()).rfind("t.mustache:", 0) != 0)
            Fail(std::string("a refusal not naming the file and line: ") + e.what(), test_case(text));
        return 0;
    } catch (const std::exception& e) {
        Fail(std::string("an exception other than FormatError: ") + e.what(), test_case(text));
    }
    if (plain_depth(text) > static_cast<long>(formats::kMaxSectionDepth))
        Fail("sections nested past the limit passed the check", test_case(text));
    try {
        kainjow::mustache::mustache m(text);
        if (!m.is_valid()) return 0;
        // Rendering is bounded by the check: with three items a list, no
        // list inside itself and at most 32 levels, the output stays small.
        std::size_t rendered = 0;
        m.render(atlas_data(), [&](const std::string& part) {
            rendered += part.size();
            if (rendered > (std::size_t{64} << 20)) Fail("a template rendered past 64 MiB", test_case(text));
        });
    } catch (const std::exception& e) {
        Fail(std::string("the renderer threw: ") + e.what(), test_case(text));
    }
    return 0;
}
