#include "project/build_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <unordered_set>

#include <xxhash.h>

#include "util/diagnostics.hpp"
#include "util/read_file.hpp"

namespace quench::tool::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kManifestTag = "quench-cache-manifest-1";
constexpr std::string_view kStoreTag = "quench-cache-sprites-1";
// A manifest holds a path, a name and two stamps per input.
constexpr std::size_t kMaxManifestBytes = std::size_t{256} << 20;

class ByteWriter {
public:
    // Bytes go out in the host's own order and ByteReader copies them back the same way, so a
    // cache file is usable only between hosts of the same byte order.
    void u64(uint64_t v) {
        bytes_.insert(bytes_.end(), reinterpret_cast<uint8_t*>(&v), reinterpret_cast<uint8_t*>(&v) + 8);
    }
    void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
    void hash(const Hash128& h) { u64(h.low), u64(h.high); }
    void text(std::string_view s) {
        u64(s.size());
        bytes_.insert(bytes_.end(), s.begin(), s.end());
    }
    void blob(std::span<const uint8_t> b) {
        u64(b.size());
        bytes_.insert(bytes_.end(), b.begin(), b.end());
    }
    void stamp(const FileStamp& s) { u64(s.size), i64(s.mtime_ns), u64(s.inode), u64(s.device); }
    // Appends the checksum of everything so far.
    std::vector<uint8_t> finish() {
        // The sum is computed before u64 appends it, so it does not cover itself. The buffer is
        // then moved out, which makes this the writer's last call.
        u64(XXH3_64bits(bytes_.data(), bytes_.size()));
        return std::move(bytes_);
    }

private:
    std::vector<uint8_t> bytes_;
};

// Reads what ByteWriter wrote; any read past the end marks it failed.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    bool ok() const noexcept { return ok_; }
    bool at_end() const noexcept { return at_ == bytes_.size(); }

    // After a failed read this returns 0, and text and blob return empty values, so a caller can
    // read a whole record and test ok() once afterwards.
    uint64_t u64() {
        uint64_t v = 0;
        if (!take(8)) return 0;
        // take has already moved at_ past the value, hence the step back of 8.
        std::memcpy(&v, bytes_.data() + at_ - 8, 8);
        return v;
    }
    int64_t i64() { return static_cast<int64_t>(u64()); }
    Hash128 hash() {
        Hash128 h;
        h.low = u64();
        h.high = u64();
        return h;
    }
    std::string text() {
        const uint64_t n = u64();
        if (!take(n)) return {};
        return {reinterpret_cast<const char*>(bytes_.data() + at_ - n), n};
    }
    std::vector<uint8_t> blob() {
        const uint64_t n = u64();
        if (!take(n)) return {};
        return {bytes_.data() + at_ - n, bytes_.data() + at_};
    }
    FileStamp stamp() {
        FileStamp s;
        s.size = u64();
        s.mtime_ns = i64();
        s.inode = u64();
        s.device = u64();
        return s;
    }

private:
    bool take(uint64_t n) {
        // n is compared with the bytes left instead of being added to at_, because a huge length
        // would wrap: at 16, a length of 2^64 - 8 would sum to 8 and seem to fit. Failure is
        // permanent, and at_ stays within the buffer.
        if (!ok_ || n > bytes_.size() - at_) return ok_ = false;
        at_ += n;
        return true;
    }
    std::span<const uint8_t> bytes_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// A cache file that is missing reads as empty; one that is there but cannot
// be read as ours (a folder, a FIFO, too large) is named in a warning, since
// every build would otherwise be a full one without a word.
std::optional<std::string> read_whole(const fs::path& file, std::size_t max_bytes) {
    FileRead read = read_regular_file(file, max_bytes);
    if (!read) {
        if (!read.missing) print_warning(file.string() + ": build cache ignored: " + read.error);
        return std::nullopt;
    }
    return std::move(read.bytes);
}

// The body between the header (tag, version) and the checksum, when the
// checksum matches and the header is ours.
std::optional<ByteReader> open_checked(std::string_view bytes, std::string_view tag, std::string_view version) {
    if (bytes.size() < 8) return std::nullopt;
    uint64_t sum = 0;
    std::memcpy(&sum, bytes.data() + bytes.size() - 8, 8);
    if (XXH3_64bits(bytes.data(), bytes.size() - 8) != sum) return std::nullopt;
    ByteReader reader(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size() - 8));
    if (reader.text() != tag || reader.text() != version || !reader.ok()) return std::nullopt;
    return reader;
}

// A cache file's name, or the temporary one it is written under.
bool is_cache_file(std::string_view name) {
    for (const std::string_view file : kCacheFiles) {
        if (name == file) return true;
        const std::string prefix = ".tmp-" + std::string(file) + "-";
        if (name.size() == prefix.size() + 6 && name.starts_with(prefix)) return true;
    }
    return false;
}

// Removes the cache temporaries in `folder` that no live writer holds: a
// writer locks its temporary (flock) from creating it until it is renamed,
// so one found unlocked, and not written to for a while, was left by a build
// killed mid-write. The wait covers the moment between a writer's creating
// its file and locking it.
constexpr auto kTemporaryGrace = std::chrono::seconds(10);

void remove_dead_temporaries(const fs::path& folder) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with(".tmp-") || !is_cache_file(name)) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        const bool old = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                         now - std::chrono::seconds(st.st_mtim.tv_sec) > kTemporaryGrace;
        if (old && ::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(entry.path().c_str());
        ::close(fd);
    }
}

void write_atomically(const fs::path& file, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    remove_dead_temporaries(file.parent_path());
    std::string temp = (file.parent_path() / (".tmp-" + file.filename().string() + "-XXXXXX")).string();
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) throw std::runtime_error(file.string() + ": cannot write the build cache: " + std::strerror(errno));
    // Held until the file is renamed or removed: a locked temporary is a live one.
    ::flock(fd, LOCK_EX);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        done += static_cast<std::size_t>(n);
    }
    int reason = done == bytes.size() ? 0 : errno;
    // Renamed before closing, so that the temporary is never unlocked under its name.
    if (reason == 0 && ::rename(temp.c_str(), file.c_str()) != 0) reason = errno;
    if (::close(fd) != 0 && reason == 0) reason = errno;
    if (reason != 0) {
        ::unlink(temp.c_str());
        throw std::runtime_error(file.string() + ": cannot write the build cache: " + std::strerror(reason));
    }
}

}  // namespace

std::optional<Manifest> read_manifest(const fs::path& file, std::string_view version) {
    const auto bytes = read_whole(file, kMaxManifestBytes);
    if (!bytes) return std::nullopt;
    auto reader = open_checked(*bytes, kManifestTag, version);
    if (!reader) return std::nullopt;
    Manifest m;
    m.options = reader->hash();
    m.stamped_ns = reader->i64();
    const uint64_t inputs = reader->u64();
    for (uint64_t i = 0; i < inputs && reader->ok(); ++i) {
        InputRecord r;
        r.path = reader->text();
        r.name = reader->text();
        r.stamp = reader->stamp();
        r.content = reader->hash();
        m.inputs.push_back(std::move(r));
    }
    const uint64_t outputs = reader->u64();
    for (uint64_t i = 0; i < outputs && reader->ok(); ++i) {
        OutputRecord r;
        r.name = reader->text();
        r.stamp = reader->stamp();
        // The build writes plain file names into the output folder; a record
        // naming anything else was not written by it.
        if (r.name.empty() || r.name == "." || r.name == ".." || r.name.find('/') != std::string::npos ||
            r.name.find('\0') != std::string::npos)
            return std::nullopt;
        m.outputs.push_back(std::move(r));
    }
    if (!reader->ok() || !reader->at_end()) return std::nullopt;
    return m;
}

void write_manifest(const fs::path& file, const Manifest& m, std::string_view version) {
    ByteWriter w;
    w.text(kManifestTag);
    w.text(version);
    w.hash(m.options);
    w.i64(m.stamped_ns);
    w.u64(m.inputs.size());
    for (const InputRecord& r : m.inputs) {
        w.text(r.path);
        w.text(r.name);
        w.stamp(r.stamp);
        w.hash(r.content);
    }
    w.u64(m.outputs.size());
    for (const OutputRecord& r : m.outputs) {
        w.text(r.name);
        w.stamp(r.stamp);
    }
    write_atomically(file, w.finish());
}

RecordStore RecordStore::read(const fs::path& file, std::string_view version, std::size_t max_bytes) {
    RecordStore store;
    const auto bytes = read_whole(file, max_bytes);
    if (!bytes) return store;
    auto reader = open_checked(*bytes, kStoreTag, version);
    if (!reader) return store;
    const uint64_t count = reader->u64();
    for (uint64_t i = 0; i < count && reader->ok(); ++i) {
        const Hash128 key = reader->hash();
        store.records_[key] = reader->blob();
    }
    if (!reader->ok() || !reader->at_end()) return {};
    return store;
}

void RecordStore::write(const fs::path& file, std::string_view version) const {
    ByteWriter w;
    w.text(kStoreTag);
    w.text(version);
    w.u64(records_.size());
    // The map's order is unspecified, so equal stores may give different bytes; reading does not
    // depend on the order.
    for (const auto& [key, record] : records_) {
        w.hash(key);
        w.blob(record);
    }
    write_atomically(file, w.finish());
}

// The pointer leads into the map. It survives a put of another key, since rehashing does not move
// elements, but not a retain that drops its key; a put of the same key changes the record behind
// it.
const std::vector<uint8_t>* RecordStore::find(const Hash128& key) const {
    const auto it = records_.find(key);
    return it == records_.end() ? nullptr : &it->second;
}

void RecordStore::put(const Hash128& key, std::vector<uint8_t> record) { records_[key] = std::move(record); }

void RecordStore::merge_into(RecordStore& other) const {
    for (const auto& [key, record] : records_) other.records_[key] = record;
}

// Duplicate keys do no harm, and an empty span empties the store.
void RecordStore::retain(std::span<const Hash128> keys) {
    const std::unordered_set<Hash128, Hash128Hasher> keep(keys.begin(), keys.end());
    std::erase_if(records_, [&](const auto& entry) { return !keep.contains(entry.first); });
}

fs::path cache_folder(const fs::path& project_folder, std::string_view atlas) {
    return project_folder / kCacheFolderName / std::string(atlas);
}

ClearedCache clear_cache_folder(const fs::path& folder) {
    ClearedCache cleared;
    std::error_code ec;
    // Only a real folder: a link named like the cache is not followed.
    if (!fs::is_directory(fs::symlink_status(folder, ec))) return cleared;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (!is_cache_file(name) || !entry.is_regular_file(typeError) || entry.is_symlink(typeError)) {
            cleared.kept.push_back(entry.path().string());
            continue;
        }
        std::error_code removeError;
        if (!fs::remove(entry.path(), removeError) && removeError)
            throw std::runtime_error(entry.path().string() + ": cannot remove: " + removeError.message());
        ++cleared.removed;
    }
    if (ec) throw std::runtime_error(folder.string() + ": cannot read the folder: " + ec.message());
    if (cleared.kept.empty()) cleared.folder_removed = fs::remove(folder, ec);
    return cleared;
}

}  // namespace quench::tool::project
