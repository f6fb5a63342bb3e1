/*
 * Serialises the packed frames and their pages into JSON texts paired with output names. Frames
 * are first grouped by page; then Phaser3 yields a single file covering all pages, while the other
 * formats yield one file per page. Both routes share the same frame fields and text formatting.
 * Nothing is written to disk here: the caller receives the names and contents.
 */
#include "pack/data_file.hpp"

#include "util/ordered_json.hpp"

namespace quench::tool::pack {

namespace {

constexpr const char* kApp = "quench";
constexpr const char* kVersion = QUENCH_VERSION;
constexpr const char* kPixelFormat = "RGBA8888";

// The same w and h go into frame and spriteSourceSize: the first places the sprite on the page,
// the second places it inside the source image at its offset.
Json frame_fields(const Frame& f) {
    Json j;
    j["frame"] = {{"x", f.x}, {"y", f.y}, {"w", f.w}, {"h", f.h}};
    j["rotated"] = f.rotated;
    j["trimmed"] = f.trimmed;
    j["spriteSourceSize"] = {{"x", f.offset_x}, {"y", f.offset_y}, {"w", f.w}, {"h", f.h}};
    j["sourceSize"] = {{"w", f.source_w}, {"h", f.source_h}};
    return j;
}

// Array-style lists have no keys, so the name travels inside the entry as filename.
Json named_frame(const Frame& f) {
    Json j;
    j["filename"] = f.name;
    j.update(frame_fields(f));
    return j;
}

// Indents by two spaces and ends the text with a newline.
std::string text(const Json& j) {
    // Invalid UTF-8 in a file name is replaced rather than refused.
    return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

std::vector<DataFile> write_data_files(DataFormat format, const std::vector<Frame>& frames,
                                       const std::vector<PageInfo>& atlasPages,
                                       const std::vector<std::string>& dataNames) {
    // Sprites that are all empty still get their data file, on no image.
    const std::vector<PageInfo> pages = atlasPages.empty() ? std::vector<PageInfo>{PageInfo{}} : atlasPages;
    // Every page's frames, in output order, found in one pass.
    std::vector<std::vector<const Frame*>> onPage(pages.size());
    // Pointers into frames avoid copying and stay valid for the whole call. at() throws if a frame
    // names a page that does not exist; with no atlas pages, only page 0 does.
    for (const Frame& f : frames) onPage.at(f.page).push_back(&f);
    std::vector<DataFile> out;
    if (format == DataFormat::Phaser3) {
        Json textures = Json::array();
        for (std::size_t p = 0; p < pages.size(); ++p) {
            Json list = Json::array();
            for (const Frame* f : onPage[p]) list.push_back(named_frame(*f));
            textures.push_back({{"image", pages[p].image},
                                {"format", kPixelFormat},
                                {"size", {{"w", pages[p].width}, {"h", pages[p].height}}},
                                {"scale", 1},
                                {"frames", std::move(list)}});
        }
        Json root;
        root["textures"] = std::move(textures);
        root["meta"] = {{"app", kApp}, {"version", kVersion}};
        // One file holds every texture, so just the first data name is used, and at(0) throws if
        // there is none.
        out.push_back({dataNames.at(0), text(root)});
        return out;
    }
    for (std::size_t p = 0; p < pages.size(); ++p) {
        // The hash form keys frames by name; the array form keeps them as a list. Creating the
        // container up front means a page without frames still gets an empty one of the right
        // kind.
        Json list = format == DataFormat::JsonHash ? Json::object() : Json::array();
        for (const Frame* f : onPage[p]) {
            // Frame names are unique (the job refuses a clash).
            if (format == DataFormat::JsonHash) {
                append_new_member(list, f->name, frame_fields(*f));
            } else {
                list.push_back(named_frame(*f));
            }
        }
        // Lists the data files of the other pages: with three pages, page 1 names files 0 and 2,
        // and a single page gets an empty array. dataNames needs an entry for each page, or at()
        // throws.
        Json related = Json::array();
        for (std::size_t q = 0; q < pages.size(); ++q) {
            if (q != p) related.push_back(dataNames.at(q));
        }
        Json root;
        root["frames"] = std::move(list);
        root["meta"] = {{"app", kApp},
                        {"version", kVersion},
                        {"image", pages[p].image},
                        {"format", kPixelFormat},
                        {"size", {{"w", pages[p].width}, {"h", pages[p].height}}},
                        {"scale", "1"},
                        {"related_multi_packs", std::move(related)}};
        out.push_back({dataNames.at(p), text(root)});
    }
    return out;
}

}  // namespace quench::tool::pack
