/*
 * Collects frame indices per page in a single pass; a frame whose page is out of range throws
 * std::out_of_range.
 */
#include "pack/formats/atlas.hpp"

namespace quench::tool::pack::formats {

std::vector<std::vector<uint32_t>> frames_by_page(const Atlas& atlas) {
    std::vector<std::vector<uint32_t>> pages(atlas.pages.size());
    for (uint32_t i = 0; i < atlas.frames.size(); ++i) pages.at(atlas.frames[i].page).push_back(i);
    return pages;
}

}  // namespace quench::tool::pack::formats
