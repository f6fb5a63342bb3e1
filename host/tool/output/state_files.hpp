// The output folder's own bookkeeping, as text: the manifest (which files
// each set's last commit wrote, with their content) and the commit journal
// (the steps of a commit under way). Both are read back from a folder that
// may have come from anywhere, so a reader accepts only what this tool could
// have written: plain file names of its own shape, in bounds, never a path.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quench::tool::pack {

// What a file of the output is to a reader of the folder: a data file names
// pages, so it must never be in place while a page it names is not.
enum class FileRole : uint8_t { Page, Data };

// A file's content as the tool wrote it: its size and a hash of its bytes.
// A copy of the folder keeps it; a file put in the same place by anyone
// else does not.
struct ContentId {
    uint64_t size = 0;
    uint64_t hash = 0;
    bool operator==(const ContentId&) const = default;
};

ContentId content_id(std::string_view bytes);

// content_id of bytes given in pieces, in order.
class ContentHasher {
public:
    ContentHasher();
    ~ContentHasher();
    ContentHasher(const ContentHasher&) = delete;
    ContentHasher& operator=(const ContentHasher&) = delete;
    void update(std::string_view bytes);
    ContentId id() const;

private:
    struct State;
    std::unique_ptr<State> state_;
    uint64_t size_ = 0;
};

// The longest file name a folder holds (NAME_MAX).
constexpr std::size_t kMaxNameBytes = 255;
// No output file the tool writes comes near this (a 65536x65536 page is 16 GiB raw).
constexpr uint64_t kMaxFileBytes = uint64_t{1} << 40;

// A name of one entry in the folder itself: not empty, no '/', no NUL, not
// "." or "..", at most kMaxNameBytes.
bool is_plain_name(std::string_view name);
// The folder's bookkeeping names all start with ".quench-"; no output is named so.
bool is_bookkeeping_name(std::string_view name);
// ".quench-" and six letters or digits (a file being written); with `old`,
// ".quench-old-" and six (a kept copy of a file a commit replaces or removes).
// Async-signal-safe.
bool is_temporary_name(const char* name, bool old);
bool is_temporary_name(const char* name);  // either shape

struct ManifestEntry {
    FileRole role = FileRole::Page;
    // Empty for an entry of the first manifest version, which kept names
    // only: such a file is the set's own, but is never removed as stale.
    std::optional<ContentId> content;
    bool operator==(const ManifestEntry&) const = default;
};
// set -> file name -> what the last commit of that set wrote under it.
using ManifestSet = std::map<std::string, ManifestEntry>;
using Manifest = std::map<std::string, ManifestSet>;

std::string manifest_text(const Manifest& manifest);
// Every entry the tool could have written; each other line is left out and
// described in `ignored` ("line 3: ..."). A text that is not a manifest at
// all reads as empty, with one description.
Manifest parse_manifest(std::string_view text, std::vector<std::string>& ignored);

// The steps of one commit, in the order they are taken. A put renames a
// temporary onto its target, keeping the file it replaces as `backup`; a
// drop removes a file, kept as `backup`. Taken forward, each step is done
// only while the folder shows it undone as the commit left it (the target
// still the backup's file, the temporary still there); taken back, in the
// reverse order, a put is undone only while the target holds what it put.
struct Journal {
    struct Step {
        bool put = true;
        std::string temp;    // put: the temporary (".quench-XXXXXX")
        std::string name;    // the target of a put, the file a drop removes
        std::string backup;  // ".quench-old-XXXXXX"; for a put, empty when nothing was replaced
        ContentId content;   // put: what the temporary holds
        bool operator==(const Step&) const = default;
    };
    bool forward = true;  // false: rolling back
    std::vector<Step> steps;
    bool operator==(const Journal&) const = default;
};

std::string journal_text(const Journal& journal);
// The journal, or nothing (with the reason in `why`) unless every line is
// one this tool writes: a journal is acted on whole or not at all.
std::optional<Journal> parse_journal(std::string_view text, std::string& why);

// The bookkeeping files are small; a larger file under their names is not the tool's.
constexpr std::size_t kMaxStateFileBytes = std::size_t{4} << 20;

}  // namespace quench::tool::pack
