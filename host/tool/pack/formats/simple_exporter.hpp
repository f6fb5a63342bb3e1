// An exporter that is one write function and a file extension: what most
// formats need.
#pragma once

#include <string>
#include <string_view>

#include "pack/formats/exporter.hpp"

namespace quench::tool::pack::formats {

using WriteFunction = std::vector<DataFile> (*)(const Atlas& atlas, std::span<const std::string> names);

// Holds no state between calls: write() passes its arguments straight to the function. That must
// be a plain function or a lambda without captures, and not null.
class SimpleExporter final : public Exporter {
public:
    SimpleExporter(std::string_view extension, PageFiles pages, WriteFunction writer)
        : extension_(extension), pages_(pages), write_(writer) {}

    // pages is the number of pages, while pages_ says whether they share one file.
    std::vector<std::string> file_names(const std::string& stem, std::size_t pages) const override {
        return standard_file_names(stem, extension_, pages_, pages);
    }
    std::vector<DataFile> write(const Atlas& atlas, std::span<const std::string> names) const override {
        return write_(atlas, names);
    }

private:
    // An owned copy, so the view given to the constructor need not outlive it.
    std::string extension_;
    PageFiles pages_;
    WriteFunction write_;
};

}  // namespace quench::tool::pack::formats
