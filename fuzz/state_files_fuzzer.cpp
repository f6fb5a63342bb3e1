// The output folder's manifest and journal readers on arbitrary bytes, read
// as both. Whatever they accept names only entries of the folder itself, of
// the shapes the tool writes (no path ever: no '/', no "." or "..", no NUL);
// what they accept writes back to text that reads back the same, with nothing
// ignored; and a manifest built from the input's own names keeps exactly the
// entries a plain model of the rules admits.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "output/state_files.hpp"

namespace {

using quench::fuzz::Fail;
using quench::fuzz::Literal;
namespace pack = quench::tool::pack;

// The rule for an entry of the folder, written out again here.
bool InFolder(const std::string& name) {
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    for (const char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

bool IsTemporary(const std::string& name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

void CheckManifest(const std::string& text, const std::string& testCase) {
    std::vector<std::string> ignored;
    const pack::Manifest manifest = pack::parse_manifest(text, ignored);
    for (const auto& [set, files] : manifest) {
        if (!set.empty() && !InFolder(set)) Fail("a manifest set that is not a plain name: " + Literal(set), testCase);
        for (const auto& [name, entry] : files) {
            if (!InFolder(name) || name.starts_with(".quench-") || !name.starts_with(set))
                Fail("a manifest entry the tool never writes: " + Literal(name), testCase);
            if (entry.content && entry.content->size > pack::kMaxFileBytes)
                Fail("a manifest size out of bounds for " + Literal(name), testCase);
        }
    }
    const std::string written = pack::manifest_text(manifest);
    std::vector<std::string> again;
    if (pack::parse_manifest(written, again) != manifest || !again.empty())
        Fail("the manifest does not read back as written: " + Literal(written), testCase);
}

void CheckJournal(const std::string& text, const std::string& testCase) {
    std::string why;
    const std::optional<pack::Journal> journal = pack::parse_journal(text, why);
    if (!journal) {
        if (why.empty()) Fail("a journal refused without a reason", testCase);
        return;
    }
    for (const pack::Journal::Step& s : journal->steps) {
        if (!InFolder(s.name) || (s.name.starts_with(".quench-") && !(s.put && s.name == ".quench-manifest")))
            Fail("a journal step on a name the tool never writes: " + Literal(s.name), testCase);
        if (s.put && !IsTemporary(s.temp, ".quench-")) Fail("a put from " + Literal(s.temp), testCase);
        if ((!s.put || !s.backup.empty()) && !IsTemporary(s.backup, ".quench-old-"))
            Fail("a backup named " + Literal(s.backup), testCase);
    }
    const std::string written = pack::journal_text(*journal);
    std::string again;
    if (pack::parse_journal(written, again) != journal)
        Fail("the journal does not read back as written: " + Literal(written) + " (" + again + ")", testCase);
}

// Entries built from the input's bytes, written and read back: an entry
// stays exactly when the model admits it.
void CheckBuiltManifest(const uint8_t* data, size_t size, const std::string& testCase) {
    quench::fuzz::Reader in(data, size);
    pack::Manifest built;
    while (in.remaining() > 0) {
        const std::string set = in.bytes(static_cast<size_t>(in.in_range(0, 6)));
        const std::string name = in.bytes(static_cast<size_t>(in.in_range(0, 12)));
        pack::ManifestEntry entry;
        entry.role = in.take<uint8_t>() % 2 ? pack::FileRole::Data : pack::FileRole::Page;
        if (in.take<uint8_t>() % 4 != 0) entry.content = pack::ContentId{in.take<uint32_t>(), in.take<uint64_t>()};
        built[set][name] = entry;
    }
    std::vector<std::string> ignored;
    const pack::Manifest read = pack::parse_manifest(pack::manifest_text(built), ignored);
    std::set<std::string> taken;  // a name admitted under two sets is the first set's
    std::size_t expected = 0, total = 0;
    for (const auto& [set, files] : built)
        for (const auto& [name, entry] : files) {
            const bool admit = (set.empty() || InFolder(set)) && InFolder(name) && !name.starts_with(".quench-") &&
                               name.starts_with(set) && taken.insert(name).second;
            const auto s = read.find(set);
            const bool found = s != read.end() && s->second.contains(name);
            if (found != admit)
                Fail(std::string(admit ? "an admitted entry was dropped: " : "a refused entry was kept: ") +
                         Literal(set) + " " + Literal(name),
                     testCase);
            if (found && !(s->second.at(name) == entry))
                Fail("an entry changed on the way: " + Literal(name), testCase);
            expected += admit, ++total;
        }
    std::size_t readCount = 0;
    for (const auto& [set, files] : read) readCount += files.size();
    if (readCount != expected) Fail("entries appeared that were never written", testCase);
    if (ignored.size() != total - expected) Fail("a refused entry was not reported", testCase);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string testCase = "input " + Literal(text);
    CheckManifest(text, testCase);
    CheckJournal(text, testCase);
    CheckBuiltManifest(data, size, testCase);
    return 0;
}
