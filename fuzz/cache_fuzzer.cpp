// Build cache records on arbitrary bytes, as a tampered .quench-cache holds
// them. A layout record decodes to nothing, or to pages that encode back to
// the same bytes; the check a layout must pass before use agrees with a plain
// raster model (every item inside its page's borders, no two padded items on
// one pixel, pages within the limits); a remembered layout decodes and
// encodes back the same way, and the stable layout built from it places
// every item once; a record store read from the bytes as a file never fails
// other than by reading as empty, and what it holds writes and reads back the same.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <xxhash.h>

#include "fuzz_support.hpp"
#include "project/build_cache.hpp"
#include "project/layout_memo.hpp"
#include "project/stable_layout.hpp"

namespace {

using quench::fuzz::Fail;
using quench::fuzz::Literal;
using quench::fuzz::Reader;
namespace pack = quench::tool::pack;
namespace project = quench::tool::project;

std::string test_case(const std::string& bytes) {
    return "const std::string bytes(" + Literal(bytes) + ", " + std::to_string(bytes.size()) + ");";
}

// The plain model of layout_fits: pixels marked on a grid, limits checked one by one.
bool fits_by_raster(const std::vector<pack::PageLayout>& pages, const std::vector<pack::LayoutItem>& items,
                    const pack::LayoutOptions& o) {
    std::vector<int> times(items.size(), 0);
    for (const pack::PageLayout& page : pages) {
        if (page.items.empty() || page.width < 1 || page.height < 1 || page.width > o.max_width ||
            page.height > o.max_height)
            return false;
        auto pot = [](int32_t v) {
            int32_t p = 1;
            while (p < v) p *= 2;
            return p == v;
        };
        if (o.pot && (!pot(page.width) || !pot(page.height))) return false;
        if (o.square && page.width != page.height) return false;
        const int64_t gw = int64_t{page.width} + o.padding, gh = int64_t{page.height} + o.padding;
        std::vector<uint8_t> grid(static_cast<std::size_t>(gw * gh), 0);
        for (const pack::PlacedItem& p : page.items) {
            if (p.item >= items.size() || ++times[p.item] > 1) return false;
            if (p.rotated && !o.rotate) return false;
            const int64_t w = p.rotated ? items[p.item].h : items[p.item].w;
            const int64_t h = p.rotated ? items[p.item].w : items[p.item].h;
            if (p.x < o.border || p.y < o.border || p.x + w + o.border > page.width || p.y + h + o.border > page.height)
                return false;
            for (int64_t y = p.y; y < p.y + h + o.padding; ++y)
                for (int64_t x = p.x; x < p.x + w + o.padding; ++x)
                    if (grid[static_cast<std::size_t>(y * gw + x)]++) return false;
        }
    }
    for (int t : times)
        if (t != 1) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    pack::LayoutOptions options;
    options.max_width = static_cast<int32_t>(in.in_range(1, 96));
    options.max_height = static_cast<int32_t>(in.in_range(1, 96));
    options.padding = static_cast<int32_t>(in.in_range(0, 3));
    options.border = static_cast<int32_t>(in.in_range(0, 3));
    const uint8_t flags = in.take<uint8_t>();
    options.rotate = flags & 1, options.pot = flags & 2, options.square = flags & 4;
    std::vector<pack::LayoutItem> items(static_cast<std::size_t>(in.in_range(0, 12)));
    for (pack::LayoutItem& item : items)
        item = {static_cast<int32_t>(in.in_range(1, 40)), static_cast<int32_t>(in.in_range(1, 40))};
    const bool sealed = flags & 8;
    const std::string record = in.bytes(in.remaining());
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(record.data()), record.size());

    // The layout memo's record.
    if (const auto pages = project::decode_pages(bytes, items.size())) {
        const std::vector<uint8_t> again = project::encode_pages(*pages);
        if (std::string(again.begin(), again.end()) != record)
            Fail("a layout record encodes back differently", test_case(record));
        if (project::layout_fits(*pages, items, options) != fits_by_raster(*pages, items, options))
            Fail("layout_fits disagrees with the raster model", test_case(record));
    }

    // The stable layout's record.
    if (const auto remembered = project::decode_remembered(bytes)) {
        const std::vector<uint8_t> again = project::encode_remembered(*remembered);
        if (std::string(again.begin(), again.end()) != record)
            Fail("a remembered layout encodes back differently", test_case(record));
        std::vector<quench::tool::project::Hash128> regions(items.size());
        for (std::size_t i = 0; i < regions.size() && i < remembered->places.size(); ++i)
            regions[i] = remembered->places[i].region;
        if (const auto pages = project::stable_layout(*remembered, regions, items, options)) {
            std::vector<int> times(items.size(), 0);
            for (const pack::PageLayout& p : *pages)
                for (const pack::PlacedItem& i : p.items)
                    if (i.item >= items.size() || ++times[i.item] > 1)
                        Fail("the stable layout placed an item twice", test_case(record));
            for (int t : times)
                if (t != 1) Fail("the stable layout left an item out", test_case(record));
        }
    }

    // A whole store file: read as empty or as records that round-trip.
    static const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quench-cache-fuzz-" + std::to_string(::getpid()));
    {
        // Sealed: the bytes as a store's body under a valid header and checksum,
        // so that mutations reach the record parser.
        std::string whole = record;
        if (sealed) {
            auto text = [](std::string_view s) {
                const uint64_t n = s.size();
                return std::string(reinterpret_cast<const char*>(&n), 8) + std::string(s);
            };
            whole = text("quench-cache-sprites-1") + text("fuzz") + record;
            const uint64_t sum = XXH3_64bits(whole.data(), whole.size());
            whole.append(reinterpret_cast<const char*>(&sum), 8);
        }
        FILE* f = std::fopen(file.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(whole.data(), 1, whole.size(), f);
        std::fclose(f);
    }
    const project::RecordStore store = project::RecordStore::read(file, "fuzz");
    if (store.size() > 0) {
        store.write(file, "fuzz");
        const project::RecordStore again = project::RecordStore::read(file, "fuzz");
        if (again.records() != store.records()) Fail("a record store reads back differently", test_case(record));
    }
    std::filesystem::remove(file);
    return 0;
}
