/*
 * Turns the manifest and the commit journal into text and back, and supplies the name checks and
 * content hashes both depend on. Writing puts names through escape() and contents through
 * content_text(); reading splits with lines_of() and fields_of(), undoes the escapes, then checks
 * names and numbers. The two parsers fail differently: parse_manifest() drops a bad entry and
 * keeps the others, while parse_journal() gives up the whole journal at the first bad line.
 * Nothing here opens a file or keeps state between calls, except that a ContentHasher gathers one
 * hash across its update() calls.
 */
#include "output/state_files.hpp"

#include <xxhash.h>

#include <charconv>
#include <cstring>
#include <new>
#include <set>

namespace quench::tool::pack {

namespace {

constexpr const char* kNewPrefix = ".quench-";
constexpr const char* kOldPrefix = ".quench-old-";
constexpr std::size_t kRandomChars = 6;
constexpr std::string_view kManifestFile = ".quench-manifest";

// Plain ASCII ranges: unlike isalnum(), the answer does not depend on the locale, and
// is_temporary_name() can use it in a signal handler.
bool is_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// ---------------------------------------------------------------------------
// Lines of space-separated fields; each field escapes '%', spaces and every
// byte outside printable ASCII as %HH, so any file name survives, and a lone
// '%' is the empty field.

std::string escape(std::string_view field) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    if (field.empty()) return "%";
    std::string out;
    for (const char ch : field) {
        // A plain char may be signed: byte 0xE9 would then be negative and c >> 4 would index
        // before kDigits. As unsigned it gives 14 and 9, so "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7f && c != '%') {
            out += ch;
        } else {
            out += '%';
            out += kDigits[c >> 4];
            out += kDigits[c & 15];
        }
    }
    return out;
}

// Accepts only spellings escape() produces. "a%20b" gives "a b", while "%e9" (lower-case digit)
// and "%41" (an 'A' that needs no escape) give nothing, as does an empty field, since the empty
// string is written "%".
std::optional<std::string> unescape(std::string_view field) {
    if (field == "%") return std::string();
    if (field.empty()) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        const auto c = static_cast<unsigned char>(field[i]);
        if (c != '%') {
            if (c <= 0x20 || c >= 0x7f) return std::nullopt;  // never written bare
            out += field[i];
            continue;
        }
        // Both digits must lie inside the field: for "%2" the test at i = 0 is 2 >= 2, which
        // refuses it before field[i + 2] is read.
        if (i + 2 >= field.size()) return std::nullopt;
        const auto hex = [](char d) -> int {
            if (d >= '0' && d <= '9') return d - '0';
            if (d >= 'A' && d <= 'F') return d - 'A' + 10;
            return -1;
        };
        const int hi = hex(field[i + 1]), lo = hex(field[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        const int byte = hi * 16 + lo;
        // Only what escape() escapes is written escaped: one spelling per name.
        if (byte > 0x20 && byte < 0x7f && byte != '%') return std::nullopt;
        out += static_cast<char>(byte);
        i += 2;
    }
    return out;
}

// The fields of one line, unescaped; nothing when the line is not of the written shape.
std::optional<std::vector<std::string>> fields_of(std::string_view line) {
    std::vector<std::string> fields;
    for (std::size_t at = 0;;) {
        const std::size_t space = line.find(' ', at);
        const std::string_view word = line.substr(at, space == std::string_view::npos ? line.npos : space - at);
        // Two spaces in a row, or one at either end of the line, leave an empty word, which
        // unescape() refuses. An empty line fails the same way.
        std::optional<std::string> field = unescape(word);
        if (!field) return std::nullopt;
        fields.push_back(std::move(*field));
        if (space == std::string_view::npos) return fields;
        at = space + 1;
    }
}

// The text's lines, each ended by '\n' (a last line without one was cut short).
std::optional<std::vector<std::string_view>> lines_of(std::string_view text) {
    // The views point into the caller's text, which must outlive them. An empty text gives an
    // empty list, not nothing, so callers check the count before they take a header.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::string hex64(uint64_t v) {
    // Sixteen digits hold the largest 64-bit value. to_chars() writes no leading zeros and no NUL,
    // so `end` is what bounds the string.
    char buffer[17];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, 16);
    return std::string(buffer, end);
}

// Reads back what std::to_string() and hex64() write. "0" passes but "007" does not; 20 characters
// is the length of the largest 64-bit decimal, and a value beyond it fails in from_chars() as out
// of range. Comparing `end` refuses trailing characters, as in "12x".
std::optional<uint64_t> number(const std::string& text, int base) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    uint64_t v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // Lower-case digits only, as written.
    for (const char c : text)
        if (c >= 'A' && c <= 'Z') return std::nullopt;
    return v;
}

std::string content_text(const ContentId& c) { return std::to_string(c.size) + " " + hex64(c.hash); }

// A size of exactly kMaxFileBytes still passes. A "-" is not a number here, so the caller must
// deal with the marks for unknown content first.
std::optional<ContentId> content_of(const std::string& size, const std::string& hash) {
    const std::optional<uint64_t> n = number(size, 10), h = number(hash, 16);
    if (!n || !h || *n > kMaxFileBytes) return std::nullopt;
    return ContentId{*n, *h};
}

const char* role_text(FileRole role) { return role == FileRole::Data ? "data" : "page"; }

// The quoted text was read from the folder, so it is escaped again: a newline in a name shows as
// %0A and cannot break up the message.
std::string quoted(std::string_view field) {
    std::string out(1, '\'');
    out += escape(field);
    out += '\'';
    return out;
}

}  // namespace

// The same unseeded XXH3 as in ContentHasher, so bytes hashed whole or in pieces get equal ids.
// The hash is stored in manifests and journals: with another algorithm, recorded files would no
// longer match.
ContentId content_id(std::string_view bytes) { return {bytes.size(), XXH3_64bits(bytes.data(), bytes.size())}; }

struct ContentHasher::State {
    XXH3_state_t* xxh = XXH3_createState();
    ~State() { XXH3_freeState(xxh); }
};

ContentHasher::ContentHasher() : state_(std::make_unique<State>()) {
    // When this throws, state_ is already built and is destroyed, so the xxHash state is freed.
    if (state_->xxh == nullptr || XXH3_64bits_reset(state_->xxh) != XXH_OK) throw std::bad_alloc();
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
ContentHasher::~ContentHasher() = default;

void ContentHasher::update(std::string_view bytes) {
    XXH3_64bits_update(state_->xxh, bytes.data(), bytes.size());
    size_ += bytes.size();
}

// Taking the digest does not change the state, so update() may continue after id().
ContentId ContentHasher::id() const { return {size_, XXH3_64bits_digest(state_->xxh)}; }

bool is_plain_name(std::string_view name) {
    return !name.empty() && name.size() <= kMaxNameBytes && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

bool is_bookkeeping_name(std::string_view name) { return name.starts_with(kNewPrefix); }

// The two shapes never overlap: with `old` false, ".quench-old-AAAAAA" fails at the '-' after
// "old". ".quench-journal" and ".quench-manifest" fail as well, with seven and eight letters after
// the prefix instead of six.
bool is_temporary_name(const char* name, bool old) {
    const char* prefix = old ? kOldPrefix : kNewPrefix;
    if (std::strncmp(name, prefix, std::strlen(prefix)) != 0) return false;
    const char* rest = name + std::strlen(prefix);
    // The terminating NUL is not alphanumeric, so a name that is too short stops the loop before
    // anything past its end is read.
    for (std::size_t i = 0; i < kRandomChars; ++i)
        if (!is_alnum(rest[i])) return false;
    return rest[kRandomChars] == '\0';
}

bool is_temporary_name(const char* name) { return is_temporary_name(name, true) || is_temporary_name(name, false); }

// ---------------------------------------------------------------------------
// The manifest: "quench-manifest 2", then one line per file:
//   SET NAME page|data SIZE HASH
// The first version's lines were "SET NAME"; such an entry carried into a
// later manifest has "- -" for its unknown content.

std::string manifest_text(const Manifest& manifest) {
    // Both maps are sorted, so equal manifests give equal text whatever order their entries were
    // added in.
    std::string out = "quench-manifest 2\n";
    for (const auto& [set, files] : manifest)
        for (const auto& [name, entry] : files) {
            out += escape(set);
            out += ' ';
            out += escape(name);
            out += ' ';
            out += role_text(entry.role);
            out += ' ';
            // "- -": kept from a first-version manifest, which did not record it.
            out += entry.content ? content_text(*entry.content) : std::string("- -");
            out += '\n';
        }
    return out;
}

Manifest parse_manifest(std::string_view text, std::vector<std::string>& ignored) {
    Manifest manifest;
    const auto lines = lines_of(text);
    std::optional<std::vector<std::string>> header;
    if (lines && !lines->empty()) header = fields_of((*lines)[0]);
    int version = 0;
    if (header == std::vector<std::string>{"quench-manifest", "1"}) version = 1;
    if (header == std::vector<std::string>{"quench-manifest", "2"}) version = 2;
    // Without a known header no entry is read. A missing final newline also costs the whole
    // manifest, because lines_of() then returns nothing.
    if (version == 0) {
        ignored.push_back(lines ? "not a manifest this tool writes" : "cut short (no end of line)");
        return manifest;
    }
    std::set<std::string> seen;
    for (std::size_t i = 1; i < lines->size(); ++i) {
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        const auto f = fields_of((*lines)[i]);
        const std::size_t want = version == 1 ? 2 : 5;
        if (!f || f->size() != want) {
            ignored.push_back(where + "not an entry this tool writes");
            continue;
        }
        const std::string& set = (*f)[0];
        const std::string& name = (*f)[1];
        // The empty set name is allowed: it is written as "%", and the prefix test below holds for
        // it with every file name.
        if (!set.empty() && !is_plain_name(set)) {
            ignored.push_back(where + quoted(set) + " is not a set name this tool writes");
            continue;
        }
        // Every output file is named by its set's stem.
        if (!is_plain_name(name) || is_bookkeeping_name(name) || !name.starts_with(set)) {
            ignored.push_back(where + quoted(name) + " is not a file name this tool writes for the set " + quoted(set));
            continue;
        }
        // A file name has one owner across all sets: the first line to name it counts, and a later
        // one is ignored even under another set. The name is taken here, before the role and
        // content are checked.
        if (!seen.insert(name).second) {
            ignored.push_back(where + quoted(name) + " is listed twice");
            continue;
        }
        ManifestEntry entry;
        if (version == 2) {
            const std::string& role = (*f)[2];
            if (role != "page" && role != "data") {
                ignored.push_back(where + quoted(role) + " is not a kind of file this tool writes");
                continue;
            }
            entry.role = role == "data" ? FileRole::Data : FileRole::Page;
            // Content is unknown only when both fields are "-"; a single "-" goes to content_of(),
            // which refuses it. Version 1 entries skip this block and stay pages without content.
            if ((*f)[3] != "-" || (*f)[4] != "-") {
                entry.content = content_of((*f)[3], (*f)[4]);
                if (!entry.content) {
                    ignored.push_back(where + "the size or hash of " + quoted(name) + " is not one this tool writes");
                    continue;
                }
            }
        }
        manifest[set][name] = entry;
    }
    return manifest;
}

// ---------------------------------------------------------------------------
// The journal: "quench-journal 2", "state forward|back", the steps, "end":
//   put TEMP TARGET BACKUP|- SIZE HASH
//   drop NAME BACKUP

std::string journal_text(const Journal& journal) {
    std::string out = "quench-journal 2\n";
    out += journal.forward ? "state forward\n" : "state back\n";
    for (const Journal::Step& s : journal.steps) {
        // A put that replaces nothing writes "-" for its backup. A drop has no such mark, since
        // parse_journal() requires a backup name for it.
        if (s.put)
            out += "put " + escape(s.temp) + " " + escape(s.name) + " " + (s.backup.empty() ? "-" : escape(s.backup)) +
                   " " + content_text(s.content) + "\n";
        else
            out += "drop " + escape(s.name) + " " + escape(s.backup) + "\n";
    }
    // Shows the reader that the text is whole: a journal cut off exactly between two lines still
    // has a final newline, but no "end".
    out += "end\n";
    return out;
}

std::optional<Journal> parse_journal(std::string_view text, std::string& why) {
    const auto lines = lines_of(text);
    if (!lines) {
        why = "cut short (no end of line)";
        return std::nullopt;
    }
    auto line = [&](std::size_t i) { return fields_of((*lines)[i]); };
    // The count is tested first, so the header, state and end lines exist for the reads below.
    // Three lines, meaning no steps, is a valid journal.
    if (lines->size() < 3 || line(0) != std::vector<std::string>{"quench-journal", "2"}) {
        why = "not a journal this tool writes";
        return std::nullopt;
    }
    if (line(lines->size() - 1) != std::vector<std::string>{"end"}) {
        why = "cut short (no end line)";
        return std::nullopt;
    }
    Journal j;
    const auto state = line(1);
    if (state == std::vector<std::string>{"state", "forward"}) {
        j.forward = true;
    } else if (state == std::vector<std::string>{"state", "back"}) {
        j.forward = false;
    } else {
        why = "line 2: not a state this tool writes";
        return std::nullopt;
    }
    // Each temporary and backup belongs to one step; a target is put once
    // and dropped at most once before.
    std::set<std::string> temporaries, puts, drops;
    // The manifest is the one bookkeeping file a step may target, and only by a put; the drop
    // branch refuses it.
    auto target_ok = [](const std::string& name) {
        return is_plain_name(name) && (!is_bookkeeping_name(name) || name == kManifestFile);
    };
    for (std::size_t i = 2; i + 1 < lines->size(); ++i) {
        const auto f = line(i);
        const std::string where = "line " + std::to_string(i + 1) + ": ";
        Journal::Step s;
        bool ok = false;
        if (f && f->size() == 6 && (*f)[0] == "put") {
            s.put = true;
            s.temp = (*f)[1];
            s.name = (*f)[2];
            s.backup = (*f)[3] == "-" ? "" : (*f)[3];
            const std::optional<ContentId> content = content_of((*f)[4], (*f)[5]);
            // The insert comes last in the chain, so a name is recorded only when all else about
            // the step holds, and a second put of it fails.
            ok = content && is_temporary_name(s.temp.c_str(), false) && target_ok(s.name) &&
                 (s.backup.empty() || is_temporary_name(s.backup.c_str(), true)) && puts.insert(s.name).second;
            if (content) s.content = *content;
        } else if (f && f->size() == 3 && (*f)[0] == "drop") {
            s.put = false;
            s.name = (*f)[1];
            s.backup = (*f)[2];
            // Order matters for a name both dropped and put: "drop a.json" followed by a put of
            // a.json passes, the reverse is refused. That lets an old data file go first and its
            // replacement come in after the pages.
            ok = target_ok(s.name) && s.name != kManifestFile && is_temporary_name(s.backup.c_str(), true) &&
                 !puts.contains(s.name) && drops.insert(s.name).second;
        }
        // Temporaries and backups share one set, so no two steps can rename or restore the same
        // file.
        if (ok && !s.temp.empty()) ok = temporaries.insert(s.temp).second;
        if (ok && !s.backup.empty()) ok = temporaries.insert(s.backup).second;
        if (!ok) {
            why = where + "not a step this tool writes";
            return std::nullopt;
        }
        j.steps.push_back(std::move(s));
    }
    return j;
}

}  // namespace quench::tool::pack
