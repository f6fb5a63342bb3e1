/*
 * Turns a packed atlas into one HTML page for looking it over. preview_data() reduces the atlas to
 * plain pages and frames, and preview_html() writes them out. The latter first groups the frames
 * by their place into regions; the occupancy figures, the outlines and the table of duplicates all
 * derive from that one grouping. The groups sit in an ordered map keyed by position, so the output
 * order depends on the input alone.
 */
#include "pack/preview.hpp"

#include <cstdio>
#include <map>
#include <tuple>

namespace quench::tool::pack {

namespace {

// The result fits both element text and quoted attribute values. Apply it once per string: a
// second pass would escape the ampersands of the first one's entities.
std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// Takes a fraction, not a percentage: 0.256 gives 25.60%.
std::string percent(double fraction) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.2f%%", 100 * fraction);
    return buffer;
}

// Outlines are placed by page pixel coordinates, which works because .page is their positioned
// parent and has no border or padding. border-box keeps each 1px outline inside its frame's own
// rectangle, so neighbouring frames do not shift or grow.
constexpr const char* kStyle =
    // Whole-pixel line heights keep every page at a whole-pixel offset, so
    // that its image is drawn unscaled and unshifted.
    "body{font:14px/20px sans-serif;margin:16px;background:#fff;color:#111}"
    "h1,h2{font-size:18px;line-height:24px;margin:12px 0}p{margin:8px 0}"
    ".page{position:relative;display:inline-block;margin:8px 0;line-height:0;"
    "background:repeating-conic-gradient(#ddd 0 25%,#fff 0 50%) 0 0/16px 16px}"
    ".page img{display:block;image-rendering:pixelated}"
    ".f{position:absolute;box-sizing:border-box;border:1px solid #f0f}"
    ".f.dup{border-color:#0a0}"
    ".f:hover{background:rgba(255,0,255,.25)}"
    "table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;border-bottom:1px solid #ddd}";

}  // namespace

std::string preview_html(const PreviewData& data) {
    // Frames at the same place on the same page share a region.
    using Spot = std::tuple<uint32_t, int32_t, int32_t, int32_t, int32_t>;
    // Iterates by page, then x, then y. Within a region the vector keeps the order of data.frames,
    // which the duplicates table relies on. The pointers refer into data.frames, which does not
    // change here.
    std::map<Spot, std::vector<const PreviewFrame*>> regions;
    std::vector<std::string> empty;
    for (const PreviewFrame& f : data.frames) {
        // A frame without area takes no place on a page. Left in the grouping, several of them at
        // one position would pass for duplicates of each other.
        if (f.w <= 0 || f.h <= 0) {
            empty.push_back(f.name);
            continue;
        }
        regions[{f.page, f.x, f.y, f.w, f.h}].push_back(&f);
    }
    std::vector<int64_t> used(data.pages.size(), 0);
    int64_t usedTotal = 0, areaTotal = 0;
    for (const auto& [spot, frames] : regions) {
        // Each region counts once, however many frames show it: a 50x40 region with three names on
        // a 100x100 page uses 2000 of 10000 pixels, 20.00%. The product is taken in 64 bits
        // because 65536x65536 is already 2^32.
        const int64_t area = int64_t{std::get<3>(spot)} * std::get<4>(spot);
        // A page number beyond the listed pages must not index past the end of used.
        if (std::get<0>(spot) < used.size()) used[std::get<0>(spot)] += area;
        usedTotal += area;
    }
    for (const PreviewPage& p : data.pages) areaTotal += int64_t{p.width} * p.height;

    std::string html = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + escape(data.atlas) +
                       "</title>\n<style>" + kStyle + "</style></head><body>\n";
    // The sprite count includes empty sprites and duplicates, the region count neither: ten
    // frames, one of them empty and two sharing a place, read as 10 sprites, 8 regions. A total
    // area of zero gives 0.00% instead of a division by zero.
    html += "<h1>" + escape(data.atlas) + "</h1>\n<p id=\"summary\">" + std::to_string(data.frames.size()) +
            " sprites, " + std::to_string(regions.size()) + " regions, " + std::to_string(data.pages.size()) +
            (data.pages.size() == 1 ? " page" : " pages") + ", occupancy " +
            percent(areaTotal > 0 ? static_cast<double>(usedTotal) / static_cast<double>(areaTotal) : 0) + "</p>\n";
    for (std::size_t p = 0; p < data.pages.size(); ++p) {
        const PreviewPage& page = data.pages[p];
        const int64_t area = int64_t{page.width} * page.height;
        html += "<h2>" + escape(page.file) + ": " + std::to_string(page.width) + "x" + std::to_string(page.height) +
                ", occupancy " + percent(area > 0 ? static_cast<double>(used[p]) / static_cast<double>(area) : 0) +
                "</h2>\n<div class=\"page\" style=\"width:" + std::to_string(page.width) +
                "px;height:" + std::to_string(page.height) + "px\"><img src=\"" + escape(page.file) + "\" width=\"" +
                std::to_string(page.width) + "\" height=\"" + std::to_string(page.height) + "\" alt=\"\">\n";
        for (const auto& [spot, frames] : regions) {
            if (std::get<0>(spot) != p) continue;
            std::string title;
            for (const PreviewFrame* f : frames) {
                // One tooltip line per frame; the character reference is a line break inside the
                // attribute. It is added after escaping, since escape() would turn it into visible
                // text. Names are escaped here, so the title goes into the tag as it is.
                if (!title.empty()) title += "&#10;";
                title += escape(f->name);
                if (f->rotated) title += " (rotated)";
            }
            html += "<div class=\"f" + std::string(frames.size() > 1 ? " dup" : "") +
                    "\" style=\"left:" + std::to_string(std::get<1>(spot)) +
                    "px;top:" + std::to_string(std::get<2>(spot)) + "px;width:" + std::to_string(std::get<3>(spot)) +
                    "px;height:" + std::to_string(std::get<4>(spot)) + "px\" title=\"" + title + "\"></div>\n";
        }
        html += "</div>\n";
    }
    html += "<h2>Merged duplicates</h2>\n";
    std::string rows;
    for (const auto& [spot, frames] : regions) {
        if (frames.size() < 2) continue;
        std::string names;
        // The first frame in input order counts as the stored one, so the others start at index 1.
        for (std::size_t i = 1; i < frames.size(); ++i) {
            if (i > 1) names += ", ";
            names += escape(frames[i]->name);
        }
        rows += "<tr><td>" + escape(frames[0]->name) + "</td><td>" + names + "</td></tr>\n";
    }
    html += rows.empty()
                ? "<p>None.</p>\n"
                : "<table id=\"duplicates\"><tr><th>stored</th><th>also shown as</th></tr>\n" + rows + "</table>\n";
    if (!empty.empty()) {
        html += "<h2>Empty sprites</h2>\n<p>";
        for (std::size_t i = 0; i < empty.size(); ++i) {
            if (i > 0) html += ", ";
            html += escape(empty[i]);
        }
        html += "</p>\n";
    }
    html += "</body></html>\n";
    return html;
}

// The extension is appended, not substituted: hero.v2 gives hero.v2.html.
std::string preview_file_name(const std::string& atlas) { return atlas + ".html"; }

PreviewData preview_data(const formats::Atlas& atlas) {
    PreviewData data;
    data.atlas = atlas.name;
    // Without pages (every sprite empty) the atlas has one page with no image.
    for (const formats::Page& p : atlas.pages)
        if (!p.image.empty()) data.pages.push_back({p.image, p.width, p.height});
    // A 30x10 sprite stored rotated is outlined 10 wide and 30 high.
    for (const formats::Frame& f : atlas.frames) {
        // On the page a turned frame is as wide as the sprite is high.
        data.frames.push_back({f.name, f.page, f.x, f.y, f.rotated ? f.h : f.w, f.rotated ? f.w : f.h, f.rotated});
    }
    return data;
}

}  // namespace quench::tool::pack
