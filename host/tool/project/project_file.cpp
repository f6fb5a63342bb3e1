/*
 * Reads a TOML project file into a Project: a list of atlases, each with its options, inputs,
 * output and sprite rules. The text passes a limits check, then the parser, and then a walk over
 * the tables in file order, where a Reader converts values and gathers error messages with their
 * places. Atlases are built after the whole top level was walked, since each starts from a copy of
 * the defaults. Any gathered error makes the parse throw at the end, so a caller gets either a
 * project without reported errors or the list of what was wrong.
 */
#include "project/project_file.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>

#include <toml++/toml.h>

#include "pack/sprite_options.hpp"
#include "project/toml_limits.hpp"
#include "util/read_file.hpp"

namespace quench::tool::project {

namespace fs = std::filesystem;

namespace {

Place place_of(const toml::source_region& region) {
    return {static_cast<uint32_t>(region.begin.line), static_cast<uint32_t>(region.begin.column)};
}

// A table's entries in the order the file wrote them (the parser keeps them
// sorted by key), so that options apply in the order a reader sees.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(const toml::table& table) {
    // The entries point into the table, so they are valid only while it lives unchanged.
    std::vector<std::pair<const toml::key*, const toml::node*>> entries;
    for (const auto& [key, value] : table) entries.emplace_back(&key, &value);
    // Keys on the same line, as in an inline table, are ordered by column.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        const auto& pa = a.first->source().begin;
        const auto& pb = b.first->source().begin;
        return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
    });
    return entries;
}

// Structural keys of an atlas table; every other key is a pack option.
const std::set<std::string, std::less<>> kAtlasKeys = {"name", "output", "inputs", "exclude", "folders", "sprites"};
// Structural keys the defaults may share.
const std::set<std::string, std::less<>> kDefaultsKeys = {"output", "exclude"};

// Converts TOML values and records a message for a value it cannot use instead of stopping at the
// first. Callers then get an empty or partial result and carry on, so errors() must be looked at
// before the results are handed out.
class Reader {
public:
    explicit Reader(const fs::path& file) : file_(file) {}

    void error(Place place, const std::string& message) { errors_.push_back(place_message(file_, place, message)); }
    std::vector<std::string>& errors() { return errors_; }

    std::optional<std::string> string(const toml::key& key, const toml::node& node) {
        if (const auto* s = node.as_string()) return s->get();
        error(place_of(key.source()), "'" + std::string(key.str()) + "' expects a string");
        return std::nullopt;
    }

    // A string or a list of strings.
    std::vector<std::string> strings(const toml::key& key, const toml::node& node) {
        if (const auto* s = node.as_string()) return {s->get()};
        std::vector<std::string> out;
        if (const auto* a = node.as_array()) {
            // One bad element voids the whole list and is reported once, at the key. An empty
            // array is no error here and gives an empty list; parse_project refuses that for
            // 'inputs' itself.
            bool ok = true;
            for (const toml::node& e : *a) {
                if (const auto* s = e.as_string()) {
                    out.push_back(s->get());
                } else {
                    ok = false;
                }
            }
            if (ok) return out;
        }
        error(place_of(key.source()), "'" + std::string(key.str()) + "' expects a string or a list of strings");
        return {};
    }

    // Only the kind of the value is checked here, not whether a pack option of this name exists,
    // so an unknown key passes through together with its place.
    std::optional<OptionValue> option(const toml::key& key, const toml::node& node) {
        OptionValue v;
        v.key = key.str();
        v.place = place_of(key.source());
        if (std::optional<GivenValue> given = given_value(node)) {
            v.value = std::move(*given);
            return v;
        }
        error(v.place, "'" + v.key + "' expects a boolean, a number, a string or a list of numbers and strings");
        return std::nullopt;
    }

    SpriteSettings sprite_settings(const toml::key& owner, const toml::node& node) {
        SpriteSettings s;
        const auto* table = node.as_table();
        if (table == nullptr) {
            error(place_of(owner.source()), "'" + std::string(owner.str()) +
                                                "' expects a table of sprite settings (pivot, borders, trim, extrude)");
            return s;
        }
        for (const auto& [keyp, valuep] : in_file_order(*table)) {
            const Place at = place_of(keyp->source());
            const std::string name(keyp->str());
            const pack::SpriteKey* key = nullptr;
            for (const pack::SpriteKey& k : pack::kSpriteKeys)
                if (k.key == name) key = &k;
            if (key == nullptr) {
                error(at, "unknown sprite setting '" + name + "' (expected pivot, borders, trim or extrude)");
                continue;
            }
            const std::optional<GivenValue> given = given_value(*valuep);
            if (!given) {
                error(at, "'" + name + "' expects a number, a string or a list of numbers");
                continue;
            }
            // Read by the shape of the pack option it stands for: the same
            // syntax and range for one sprite as for the atlas. "none" leaves
            // the setting to the folder or the atlas.
            try {
                // A UsageError from this call is turned into an error at this setting's key by the
                // handler below, and the loop goes on with the next setting.
                const Value value = read_value(key->shape(), *given, "'" + name + "'");
                // An empty list of numbers leaves the pivot unset. Otherwise two numbers are read
                // without a further size check, so the key's shape has to guarantee them; borders
                // rely on their shape for four integers in the same way.
                if (name == "pivot" && !value.numbers.empty()) {
                    s.pivot = std::array<double, 2>{value.numbers[0], value.numbers[1]};
                } else if (name == "borders" && !value.integers.empty()) {
                    const auto& b = value.integers;
                    s.borders = std::array<int32_t, 4>{static_cast<int32_t>(b[0]), static_cast<int32_t>(b[1]),
                                                       static_cast<int32_t>(b[2]), static_cast<int32_t>(b[3])};
                } else if (name == "trim") {
                    s.trim = value.texts[0];
                } else if (name == "extrude") {
                    s.extrude = static_cast<int32_t>(value.integers[0]);
                }
            } catch (const UsageError& e) {
                error(at, e.what());
            }
        }
        return s;
    }

    void rules(const toml::key& key, const toml::node& node, bool folder, std::vector<SpriteRule>& out) {
        const auto* table = node.as_table();
        if (table == nullptr) {
            error(place_of(key.source()), "'" + std::string(key.str()) + "' expects a table keyed by " +
                                              (folder ? "folder" : "sprite") + " path");
            return;
        }
        for (const auto& [pathp, settingsp] : in_file_order(*table)) {
            const toml::key& path = *pathp;
            const toml::node& settings = *settingsp;
            SpriteRule rule;
            // A folder path loses its trailing slashes, so 'ui/icons//' and 'ui/icons' give the
            // same path, while '/' alone becomes empty and is refused below. A sprite path is kept
            // as written.
            rule.path = path.str();
            while (folder && !rule.path.empty() && rule.path.back() == '/') rule.path.pop_back();
            rule.folder = folder;
            rule.place = place_of(path.source());
            if (rule.path.empty()) {
                error(rule.place, std::string("an empty ") + (folder ? "folder" : "sprite") + " path");
                continue;
            }
            // The rule is kept even when some of its settings were refused; the recorded errors
            // make parse_project throw anyway.
            rule.settings = sprite_settings(path, settings);
            out.push_back(std::move(rule));
        }
    }

private:
    // A value as the option rows read it: a boolean, a number, a string or
    // a list of numbers and strings.
    static std::optional<GivenValue> given_value(const toml::node& node) {
        // Integers and floating-point numbers stay separate kinds, so 2 and 2.0 are passed on as
        // different values.
        if (const auto* b = node.as_boolean()) return GivenValue::of_flag(b->get());
        if (const auto* s = node.as_string()) return GivenValue::of_text(s->get());
        if (const auto* i = node.as_integer()) return GivenValue::of_integer(i->get());
        if (const auto* f = node.as_floating_point()) return GivenValue::of_number(f->get());
        if (const auto* a = node.as_array()) {
            std::vector<GivenValue> items;
            for (const toml::node& e : *a) {
                // The element is read by recursion first, and lists and booleans are refused after
                // that: [1, "a"] is accepted, [[1]] and [true] are not. One bad element refuses
                // the whole list.
                std::optional<GivenValue> item = given_value(e);
                if (!item || item->kind == GivenValue::Kind::List || item->kind == GivenValue::Kind::Flag)
                    return std::nullopt;
                items.push_back(std::move(*item));
            }
            return GivenValue::of_list(std::move(items));
        }
        return std::nullopt;
    }

    fs::path file_;
    std::vector<std::string> errors_;
};

// A later value takes the place of an earlier one with the same key instead of moving to the end.
// If the defaults set padding and then extrude, an atlas that sets padding again keeps that order
// and changes only the first value.
void merge_option(std::vector<OptionValue>& options, OptionValue value) {
    for (OptionValue& o : options) {
        if (o.key == value.key) {
            o = std::move(value);
            return;
        }
    }
    options.push_back(std::move(value));
}

}  // namespace

std::string place_message(const fs::path& file, Place place, std::string_view message) {
    std::string text = file.string();
    if (place.line > 0) text += ":" + std::to_string(place.line) + ":" + std::to_string(place.column);
    text += ": ";
    text += message;
    return text;
}

// A failed limits check or a syntax error ends the call at once with one message. Problems in the
// content are gathered and thrown together at the end, so one run shows them all.
Project parse_project(std::string_view text, const fs::path& file) {
    // Runs on the raw text, so a file that fails this check never reaches the parser.
    if (const auto problem = toml_limit_problem(text))
        throw ProjectError({place_message(file, problem->place, problem->message)});
    toml::table root;
    try {
        root = toml::parse(text, file.string());
    } catch (const toml::parse_error& e) {
        throw ProjectError({place_message(file, place_of(e.source()), std::string(e.description()))});
    }

    Project project;
    project.file = file;
    project.folder = file.parent_path();
    Reader reader(file);

    std::vector<OptionValue> defaults;
    std::optional<std::string> defaultOutput;
    std::vector<std::string> defaultExclude;
    // Only remembered during the loop below and read after it, so [defaults] reach each atlas even
    // when the file puts them last. It points into root, which outlives its use.
    const toml::array* atlases = nullptr;
    Place atlasesPlace;

    for (const auto& [keyp, valuep] : in_file_order(root)) {
        const toml::key& key = *keyp;
        const toml::node& value = *valuep;
        const std::string name(key.str());
        if (name == "defaults") {
            const auto* table = value.as_table();
            if (table == nullptr) {
                reader.error(place_of(key.source()), "'defaults' expects a table ([defaults])");
                continue;
            }
            for (const auto& [kp, vp] : in_file_order(*table)) {
                const toml::key& k = *kp;
                const toml::node& v = *vp;
                if (k.str() == "output") {
                    defaultOutput = reader.string(k, v);
                } else if (k.str() == "exclude") {
                    defaultExclude = reader.strings(k, v);
                } else if (kAtlasKeys.contains(k.str()) && !kDefaultsKeys.contains(k.str())) {
                    // Without this branch a structural key such as 'inputs' would be taken for a
                    // pack option.
                    reader.error(place_of(k.source()),
                                 "'" + std::string(k.str()) + "' belongs in an [[atlas]], not in [defaults]");
                } else if (auto o = reader.option(k, v)) {
                    merge_option(defaults, std::move(*o));
                }
            }
        } else if (name == "atlas") {
            atlases = value.as_array();
            atlasesPlace = place_of(key.source());
            if (atlases == nullptr || !atlases->is_array_of_tables()) {
                reader.error(atlasesPlace, "'atlas' expects a list of tables ([[atlas]])");
                atlases = nullptr;
            }
        } else {
            reader.error(place_of(key.source()), "unknown key '" + name + "' (expected [defaults] or [[atlas]])");
        }
    }
    // Said only when nothing else was wrong, since a malformed 'atlas' has already been reported
    // and also leaves the pointer null.
    if (atlases == nullptr && reader.errors().empty()) reader.error({}, "no [[atlas]] table: nothing to build");

    std::set<std::string> names;
    if (atlases != nullptr) {
        for (const toml::node& node : *atlases) {
            // The cast cannot give null: an array that is not made of tables was dropped above.
            const toml::table& table = *node.as_table();
            AtlasEntry atlas;
            atlas.place = place_of(table.source());
            // Each atlas changes its own copy of the defaults: an option replaces the default of
            // the same key, 'exclude' adds to the shared list, and 'output' replaces the shared
            // one.
            atlas.options = defaults;
            atlas.exclude = defaultExclude;
            std::optional<std::string> output = defaultOutput;
            bool hasInputs = false;
            for (const auto& [kp, vp] : in_file_order(table)) {
                const toml::key& k = *kp;
                const toml::node& v = *vp;
                const std::string key(k.str());
                if (key == "name") {
                    if (auto s = reader.string(k, v)) {
                        atlas.name = *s;
                        // From here on, errors about the atlas as a whole point at its name
                        // instead of the start of its table.
                        atlas.place = place_of(k.source());
                        if (s->empty() || s->find('/') != std::string::npos || *s == "." || *s == "..") {
                            reader.error(atlas.place, "'name' expects a file name without '/', not '" + *s + "'");
                        } else if (!names.insert(*s).second) {
                            reader.error(atlas.place, "atlas name '" + *s + "' is used twice");
                        }
                    }
                } else if (key == "output") {
                    output = reader.string(k, v);
                } else if (key == "inputs") {
                    atlas.inputs = reader.strings(k, v);
                    hasInputs = true;
                    if (atlas.inputs.empty()) reader.error(place_of(k.source()), "'inputs' is empty");
                } else if (key == "exclude") {
                    for (std::string& e : reader.strings(k, v)) atlas.exclude.push_back(std::move(e));
                } else if (key == "folders") {
                    // Both kinds of rule share one list and are parted below, keeping their order
                    // within each kind: sprites a and c followed by folder b become b, a, c.
                    reader.rules(k, v, true, atlas.rules);
                } else if (key == "sprites") {
                    reader.rules(k, v, false, atlas.rules);
                } else if (auto o = reader.option(k, v)) {
                    merge_option(atlas.options, std::move(*o));
                }
            }
            // A 'name' that is empty or of the wrong type has its own message already, so only a
            // missing key is reported here.
            if (atlas.name.empty() && !table.contains("name")) reader.error(atlas.place, "an [[atlas]] without 'name'");
            if (!hasInputs) reader.error(atlas.place, "atlas '" + atlas.name + "' has no 'inputs'");
            if (!output) {
                reader.error(atlas.place, "atlas '" + atlas.name + "' has no 'output' (nor does [defaults])");
            } else if (output->empty()) {
                reader.error(atlas.place, "atlas '" + atlas.name + "': 'output' is empty");
            } else {
                // A relative 'output' is taken from the project file's folder; an absolute one
                // replaces that folder in this join, as std::filesystem defines it.
                atlas.output = project.folder / *output;
                atlas.output_as_written = *output;
            }
            // Folder rules first, so that a sprite's own rule wins over its folder's.
            std::stable_partition(atlas.rules.begin(), atlas.rules.end(), [](const SpriteRule& r) { return r.folder; });
            project.atlases.push_back(std::move(atlas));
        }
    }
    if (!reader.errors().empty()) throw ProjectError(std::move(reader.errors()));
    return project;
}

// A failed read is thrown as a ProjectError as well, with the file but no line, so callers meet
// read and content problems in the same form.
Project load_project(const fs::path& file) {
    const FileRead read = read_regular_file(file, kMaxProjectBytes);
    if (!read) throw ProjectError({file.string() + ": cannot read the project file: " + read.error});
    return parse_project(read.bytes, file);
}

}  // namespace quench::tool::project
