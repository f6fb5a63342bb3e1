// A user's Mustache template, rendered once per page. The variables follow
// what other packers give their templates, so existing templates carry over
// with few edits (README: "Templates" lists them):
//   appInfo.{name,version}, config.{imageName,imageFile,imageWidth,
//   imageHeight,format,scale,base,page,pages}, relatedFiles[{name,first,last}],
//   rects[] with name, frame.{x,y,w,h,hw,hh},
//   spriteSourceSize.{x,y,w,h}, sourceSize.{w,h}, rotated, trimmed ("true"
//   or "false"), isRotated, isTrimmed, isEmpty, first, last (booleans for
//   sections), index, pivot.{x,y} and borders.{left,top,right,bottom} when
//   set, animation.{name,number} for a frame of one; animations[] with name,
//   first, last and frames[{name,first,last}].
// Rotated frames are stored turned 90 degrees clockwise. Templates read no
// files and run no code: partials and lambdas are never supplied.
#include <kainjow/mustache.hpp>

#include <filesystem>
#include <iterator>

#include "pack/formats/registry.hpp"
#include "pack/formats/template_limits.hpp"
#include "pack/formats/text.hpp"
#include "util/read_file.hpp"

namespace quench::tool::pack::formats {

namespace {

using Data = kainjow::mustache::data;
using kainjow::mustache::mustache;

// Larger templates are refused rather than read whole.
constexpr std::size_t kMaxTemplateBytes = 16u << 20;
// A data file rendered past this is refused rather than kept in memory.
constexpr std::size_t kMaxRenderedBytes = std::size_t{1} << 30;

// Mustache data has no numeric type, so numbers are passed as text. As text, 0 is the string "0"
// and not a false value, so a section cannot test it.
Data number(int64_t v) { return Data(std::to_string(v)); }

// The elements of an initializer_list are const, so each member is copied in. That suits the few
// small objects built per page or list entry; the larger per-frame records go through put()
// instead.
Data object(std::initializer_list<std::pair<const char*, Data>> members) {
    Data d;
    for (const auto& [k, v] : members) d.set(k, v);
    return d;
}

// Mustache cannot compare positions, so separators depend on these flags. k is the zero-based
// position among n items; a single item (k = 0, n = 1) is both first and last.
Data list_item_flags(Data d, std::size_t k, std::size_t n) {
    d.set("first", Data(k == 0));
    d.set("last", Data(k + 1 == n));
    return d;
}

// Members are moved in: a template over 100k frames builds a million of them.
void put(Data& d, const char* key, Data value) { d[key] = std::move(value); }

Data rect(std::initializer_list<std::pair<const char*, int64_t>> members) {
    Data d;
    for (const auto& [k, v] : members) put(d, k, number(v));
    return d;
}

// Builds one entry of rects[]. k and n are the frame's position and the frame count within its
// page, so "index" restarts at 0 on every page and is not the frame's index in the atlas. Pivot,
// borders and animation are set only when the frame has them, so a template can wrap them in a
// section that is skipped otherwise.
Data frame_data(const Atlas& atlas, const Frame& f, std::size_t k, std::size_t n) {
    Data d;
    put(d, "name", Data(valid_utf8(f.name)));
    put(d, "index", number(static_cast<int64_t>(k)));
    Data frame = rect({{"x", f.x}, {"y", f.y}, {"w", f.w}, {"h", f.h}});
    // Dividing by 2.0 keeps the half of an odd size: a width of 33 gives 16.5, where integer
    // division would give 16.
    put(frame, "hw", Data(decimal(f.w / 2.0)));
    put(frame, "hh", Data(decimal(f.h / 2.0)));
    put(d, "frame", std::move(frame));
    put(d, "spriteSourceSize", rect({{"x", f.offset_x}, {"y", f.offset_y}, {"w", f.w}, {"h", f.h}}));
    put(d, "sourceSize", rect({{"w", f.source_w}, {"h", f.source_h}}));
    put(d, "rotated", Data(f.rotated ? "true" : "false"));
    put(d, "trimmed", Data(f.trimmed ? "true" : "false"));
    // The text "false" above is a non-empty string and would still open a section, so sections
    // need these real booleans.
    put(d, "isRotated", Data(f.rotated));
    put(d, "isTrimmed", Data(f.trimmed));
    put(d, "isEmpty", Data(f.empty()));
    if (f.pivot) {
        Data pivot;
        put(pivot, "x", Data(decimal(f.pivot->x)));
        put(pivot, "y", Data(decimal(f.pivot->y)));
        put(d, "pivot", std::move(pivot));
    }
    if (f.borders) {
        put(d, "borders",
            rect({{"left", f.borders->left},
                  {"top", f.borders->top},
                  {"right", f.borders->right},
                  {"bottom", f.borders->bottom}}));
    }
    // A negative index marks a frame that belongs to no animation, so it must be tested before it
    // is used to index atlas.animations.
    if (f.animation >= 0) {
        Data animation;
        put(animation, "name", Data(valid_utf8(atlas.animations[f.animation].name)));
        put(animation, "number", number(f.number));
        put(d, "animation", std::move(animation));
    }
    put(d, "first", Data(k == 0));
    put(d, "last", Data(k + 1 == n));
    return d;
}

class TemplateExporter final : public Exporter {
public:
    // Reads and parses the template once, so a missing, oversized or malformed template throws
    // FormatError here, before write() is ever called. check_template_sections() runs on the raw
    // text before the parser gets it.
    TemplateExporter(const std::string& path) : path_(path) {
        const FileRead file = read_regular_file(path, kMaxTemplateBytes);
        if (!file) throw FormatError(path + ": cannot read the template: " + file.error);
        const std::string& text = file.bytes;
        check_template_sections(text, path);
        template_ = std::make_unique<mustache>(text);
        if (!template_->is_valid()) throw FormatError(path + ": " + template_->error_message());
        // "atlas.xml.mustache" writes NAME.xml; a template without an extension writes NAME.txt.
        std::string base = std::filesystem::path(path).filename().string();
        // The size test keeps a file named just ".mustache" from being cut to an empty name.
        if (base.size() > 9 && base.ends_with(".mustache")) base.resize(base.size() - 9);
        const std::size_t dot = base.rfind('.');
        // A dot at the very start or end does not count as an extension: "atlas.xml" gives "xml",
        // while "atlas", ".atlas" and "atlas." all give "txt".
        extension_ = dot == std::string::npos || dot == 0 || dot + 1 == base.size() ? "txt" : base.substr(dot + 1);
    }

    std::vector<std::string> file_names(const std::string& stem, std::size_t pages) const override {
        return standard_file_names(stem, extension_, PageFiles::PerPage, pages);
    }

    // Renders the parsed template once per page with a data tree built afresh, so nothing carries
    // over between pages. names must have one entry per page. A failure on any page throws, and
    // the files already rendered are discarded with it.
    std::vector<DataFile> write(const Atlas& atlas, std::span<const std::string> names) const override {
        const auto byPage = frames_by_page(atlas);
        // Holds (animation, frame) pairs per page. Filling it animation by animation keeps the
        // pairs of one animation adjacent, which the grouping further down needs.
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> animationsByPage(atlas.pages.size());
        for (uint32_t a = 0; a < atlas.animations.size(); ++a) {
            for (const uint32_t i : atlas.animations[a].frames)
                animationsByPage[atlas.frames[i].page].emplace_back(a, i);
        }
        std::vector<DataFile> out;
        for (std::size_t p = 0; p < atlas.pages.size(); ++p) {
            const Page& page = atlas.pages[p];
            Data root;
            root.set("appInfo", object({{"name", Data("quench")}, {"version", Data(QUENCH_VERSION)}}));
            root.set("config", object({{"imageName", Data(valid_utf8(page.image))},
                                       {"imageFile", Data(valid_utf8(page.image))},
                                       {"imageWidth", number(page.width)},
                                       {"imageHeight", number(page.height)},
                                       {"format", Data("RGBA8888")},
                                       {"scale", Data(decimal(atlas.scale))},
                                       {"premultiplied", Data(atlas.premultiplied)},
                                       {"base", Data(valid_utf8(atlas.name))},
                                       {"page", number(static_cast<int64_t>(p))},
                                       {"pages", number(static_cast<int64_t>(atlas.pages.size()))}}));
            Data related(Data::type::list);
            // q walks all names while k counts only those kept, so the flags fit the shortened
            // list. With three names and p = 1, q = 0 gets k = 0 (first) and q = 2 gets k = 1
            // (last of 2).
            for (std::size_t q = 0, k = 0; q < names.size(); ++q) {
                if (q == p) continue;
                related.push_back(
                    list_item_flags(object({{"name", Data(valid_utf8(names[q]))}}), k++, names.size() - 1));
            }
            root["relatedFiles"] = std::move(related);
            Data rects(Data::type::list);
            for (std::size_t k = 0; k < byPage[p].size(); ++k)
                rects.push_back(frame_data(atlas, atlas.frames[byPage[p][k]], k, byPage[p].size()));
            root["rects"] = std::move(rects);
            Data animations(Data::type::list);
            const auto& entries = animationsByPage[p];
            // Each pass handles one whole animation, and k = end moves on to the next. Pairs
            // (0,3), (0,4), (2,7) give the runs [0,2) and [2,3); the frame flags count from the
            // start of the run.
            for (std::size_t k = 0; k < entries.size();) {
                const uint32_t a = entries[k].first;
                std::size_t end = k;
                while (end < entries.size() && entries[end].first == a) ++end;
                Data frames(Data::type::list);
                for (std::size_t m = k; m < end; ++m)
                    frames.push_back(list_item_flags(
                        object({{"name", Data(valid_utf8(atlas.frames[entries[m].second].name))}}), m - k, end - k));
                animations.push_back(
                    object({{"name", Data(valid_utf8(atlas.animations[a].name))}, {"frames", frames}}));
                k = end;
            }
            // first and last over the page's animations.
            if (animations.is_non_empty_list()) {
                // The number of animations on the page is known only after the grouping loop, so
                // the flags are added in a second pass. items refers into animations, so the
                // flagged copies go to a separate list that replaces it once the loop has
                // finished.
                Data flagged(Data::type::list);
                const auto& items = animations.list_value();
                for (std::size_t k = 0; k < items.size(); ++k)
                    flagged.push_back(list_item_flags(items[k], k, items.size()));
                animations = std::move(flagged);
            }
            root["animations"] = std::move(animations);
            std::string text;
            // The output arrives in parts, and each is checked before it is appended. Since text
            // never grows past the limit, the subtraction cannot wrap: with 10 bytes left, a part
            // of 10 is accepted and one of 11 throws.
            template_->render(root, [&](const std::string& part) {
                if (part.size() > kMaxRenderedBytes - text.size())
                    throw FormatError(path_ + ": the rendered file would be larger than 1 GiB");
                text += part;
            });
            // The constructor's check covers parsing only; this one catches an error recorded
            // while rendering.
            if (!template_->is_valid()) throw FormatError(path_ + ": " + template_->error_message());
            out.push_back({names[p], std::move(text)});
        }
        return out;
    }

private:
    std::string path_;
    // Kept without its leading dot.
    std::string extension_;
    // A const unique_ptr still gives non-const access to its object, which lets the const write()
    // call render() on it.
    std::unique_ptr<mustache> template_;
};

}  // namespace

// The engine behind a template is unknown, so every kind of texture file is accepted,
// premultiplication follows the request, and Alpha::Unknown selects four bleed passes.
const FormatInfo& template_format() {
    static const FormatInfo info{
        "template",
        "template:FILE renders a Mustache template once per page",
        {.rotation = Turn::Clockwise,
         .trim_offsets = true,
         .pages = PageFiles::PerPage,
         .pivots = true,
         .borders = true,
         .animations = true,
         .premultiplied = true,
         .scale = Scaling::Field,
         .textures = kAnyTextureFiles,
         .texture_alpha = TextureAlpha::AsAsked},
        {.alpha = Alpha::Unknown, .premultiplied_note = "config.premultiplied", .scale_note = "config.scale"},
        [](const std::string& path) -> std::unique_ptr<Exporter> { return std::make_unique<TemplateExporter>(path); }};
    return info;
}

}  // namespace quench::tool::pack::formats
