// The build cache of one atlas, in <project folder>/.quench-cache/<atlas>/:
// a manifest (what the last successful build read and wrote) and a store of
// each sprite's prepared pixels keyed by its content and options. Both files
// start with a format tag and the tool's version and end with a checksum of
// everything before it; a file that is missing, damaged or from another
// version reads as empty, so the build starts afresh rather than trusting it.
// The outputs never depend on whether a cache was there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "project/file_state.hpp"

namespace quench::tool::project {

struct InputRecord {
    std::string path;  // as the build opened it
    std::string name;  // the frame name
    FileStamp stamp;
    Hash128 content;
};

struct OutputRecord {
    std::string name;  // a file in the atlas's output folder
    FileStamp stamp;   // after the build wrote it
};

struct Manifest {
    Hash128 options;         // every setting that affects the output, the tool's version included
    int64_t stamped_ns = 0;  // when the input stamps were taken (see stamp_is_settled)
    std::vector<InputRecord> inputs;
    std::vector<OutputRecord> outputs;
};

// `version` is the tool's; a cache written by another version is ignored.
std::optional<Manifest> read_manifest(const std::filesystem::path& file, std::string_view version);
// Written under a temporary name and renamed, so a reader sees the old or the
// new file whole. Throws std::runtime_error naming the file on failure.
void write_manifest(const std::filesystem::path& file, const Manifest& manifest, std::string_view version);

// Opaque records by key: what a build made of each sprite, or the layout it
// found for a set of region sizes.
class RecordStore {
public:
    // Layouts and placements: a few numbers per region.
    static constexpr std::size_t kMaxRecordStoreBytes = std::size_t{256} << 20;
    using Map = std::unordered_map<Hash128, std::vector<uint8_t>, Hash128Hasher>;

    // Empty when the file is missing, damaged, from another version or larger
    // than `max_bytes` (the store of prepared pixels passes what its pixel
    // budget allows).
    static RecordStore read(const std::filesystem::path& file, std::string_view version,
                            std::size_t max_bytes = kMaxRecordStoreBytes);
    void write(const std::filesystem::path& file, std::string_view version) const;

    const std::vector<uint8_t>* find(const Hash128& key) const;
    void put(const Hash128& key, std::vector<uint8_t> record);
    // Keeps only the keys in `keys`, so that the store does not grow with
    // every sprite that ever passed through.
    void retain(std::span<const Hash128> keys);
    // Puts every record of this store into `other`, replacing those of the same key.
    void merge_into(RecordStore& other) const;
    std::size_t size() const noexcept { return records_.size(); }
    const Map& records() const noexcept { return records_; }

private:
    Map records_;
};

// The cache folder of `atlas` in a project in `project_folder`.
std::filesystem::path cache_folder(const std::filesystem::path& project_folder, std::string_view atlas);
// The folder that holds every atlas's cache folder.
inline constexpr std::string_view kCacheFolderName = ".quench-cache";

// The files of an atlas's cache folder; each is written under a temporary
// name ".tmp-FILE-XXXXXX" and renamed into place.
inline constexpr std::string_view kManifestFile = "manifest";
inline constexpr std::string_view kSpritesFile = "sprites";
inline constexpr std::string_view kLayoutFile = "layout";
inline constexpr std::string_view kPlacementsFile = "placements";
inline constexpr std::string_view kCacheFiles[] = {kManifestFile, kSpritesFile, kLayoutFile, kPlacementsFile};

struct ClearedCache {
    std::size_t removed = 0;            // cache files removed
    std::vector<std::string> kept;      // other entries, left where they are
    bool folder_removed = false;        // the folder was empty then, and is gone
};
// Removes the cache files (and leftover temporaries) in `folder`, then the
// folder if nothing else is in it. Anything the cache does not write stays.
// Throws std::runtime_error naming a file that cannot be removed.
ClearedCache clear_cache_folder(const std::filesystem::path& folder);

}  // namespace quench::tool::project
