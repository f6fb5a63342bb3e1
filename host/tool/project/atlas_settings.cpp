/*
 * Turns an atlas entry into the plan a build works from, and answers which settings apply to a
 * single sprite. plan_atlas feeds the options through the pack option table, checks the sprite
 * rules against the resulting settings, and collects every problem before throwing once. Along the
 * way it writes all it accepts into an identity text, whose hash tells a later build whether
 * anything changed. sprite_trim needs a finished plan, because it falls back to the plan's
 * settings.
 */
#include "project/atlas_settings.hpp"

#include <algorithm>
#include <cstdio>

#include "pack/conventions.hpp"
#include "pack/options.hpp"
#include "util/args.hpp"
#include "util/options.hpp"
#include "util/text.hpp"

namespace quench::tool::project {

namespace {

// The candidates come from the same table that accepts keys, so an option added there can be
// suggested too. When no spelling is close enough the hint is left out.
std::string unknown_key_message(std::string_view key) {
    std::vector<std::string_view> keys;
    for (const pack::PackOption& row : pack::pack_options()) keys.push_back(option_key(row.text));
    std::string message = "unknown key '" + std::string(key) + "'";
    if (const std::string best = closest_spelling(key, keys); !best.empty())
        message += " (did you mean '" + best + "'?)";
    return message;
}

// Keys the atlas table itself owns (the atlas's name is its file stem).
bool is_structural(std::string_view key) { return key == "name"; }

// Any name other than "none" and "crop" gives Trim; the name is not checked here.
pack::TrimMode trim_mode(const std::string& name) {
    return name == "none" ? pack::TrimMode::None : name == "crop" ? pack::TrimMode::Crop : pack::TrimMode::Trim;
}

// Overwrites field by field, and only with what is set: a deeper rule that gives just a pivot
// keeps the borders of the outer one. The order of the calls therefore decides who wins.
void merge(SpriteSettings& into, const SpriteSettings& from) {
    if (from.pivot) into.pivot = from.pivot;
    if (from.borders) into.borders = from.borders;
    if (from.trim) into.trim = from.trim;
    if (from.extrude) into.extrude = from.extrude;
}

}  // namespace

SpriteSettings sprite_settings(const AtlasEntry& atlas, std::string_view path) {
    SpriteSettings s;
    // Outer folders first, so that a deeper folder's rule wins.
    std::vector<const SpriteRule*> folders;
    // The slash test keeps a rule for "ui" from matching "uikit/ok" while it matches "ui/ok". The
    // size test comes first so that the character after the prefix exists.
    for (const SpriteRule& rule : atlas.rules) {
        if (rule.folder && path.size() > rule.path.size() && path.starts_with(rule.path) &&
            path[rule.path.size()] == '/')
            folders.push_back(&rule);
    }
    // All the matches are prefixes of one path, so a longer rule path is a deeper folder: "ui" (2)
    // comes before "ui/icons" (8). Rules of equal length keep their order, and the later one wins.
    std::stable_sort(folders.begin(), folders.end(),
                     [](const SpriteRule* a, const SpriteRule* b) { return a->path.size() < b->path.size(); });
    for (const SpriteRule* rule : folders) merge(s, rule->settings);
    // Merged after the folders, so a sprite's own rule beats all of them.
    for (const SpriteRule& rule : atlas.rules)
        if (!rule.folder && rule.path == path) merge(s, rule.settings);
    return s;
}

pack::TrimMode sprite_trim(const AtlasPlan& plan, std::string_view path) {
    const SpriteSettings s = sprite_settings(*plan.atlas, path);
    return s.trim ? trim_mode(*s.trim) : plan.settings.trim;
}

AtlasPlan plan_atlas(const Project& project, const AtlasEntry& atlas, std::string_view version) {
    AtlasPlan plan;
    // The plan points at the caller's entry, which must outlive it.
    plan.atlas = &atlas;
    std::vector<std::string> errors;
    // What the hash covers, as text: one line per item.
    std::string identity = "quench " + std::string(version) + "\natlas " + atlas.name + "\noutput " +
                           atlas.output.lexically_normal().generic_string() + "\n";
    for (const OptionValue& value : atlas.options) {
        const pack::PackOption* row = is_structural(value.key) ? nullptr : find_option(pack::pack_options(), value.key);
        // A row counts only when its own key is exactly the one written, whatever find_option
        // matched it by.
        if (row == nullptr || option_key(row->text) != value.key) {
            errors.push_back(place_message(project.file, value.place,
                                           is_structural(value.key) ? "'" + value.key + "' is the atlas's own key"
                                                                    : unknown_key_message(value.key)));
            continue;
        }
        try {
            const Value read = read_value(row->shape, value.value, option_long_name(row->text));
            row->set(plan.settings, read);
            // Added after set has accepted the value, and written from the parsed value rather
            // than the source text. The lines follow the order of atlas.options, so reordering the
            // options changes the hash.
            identity += "option " + value.key + " " + value_toml(row->shape, read) + "\n";
        } catch (const UsageError& e) {
            errors.push_back(place_message(project.file, value.place, "'" + value.key + "': " + e.what()));
        }
    }
    try {
        pack::apply_pack_option(plan.settings, "name", atlas.name);
        // Skipped after an option error, since settings that lack a rejected option could report a
        // conflict that is not there.
        if (errors.empty()) pack::check_pack_settings(plan.settings);
        plan.settings = pack::with_conventions(plan.settings);
    } catch (const UsageError& e) {
        errors.push_back(place_message(project.file, atlas.place, "atlas '" + atlas.name + "': " + e.what()));
    }
    for (const SpriteRule& rule : atlas.rules) {
        // Checked against the settings with the conventions applied. A sprite's "none" is refused
        // in a "crop" atlas but accepted in a "trim" one, and repeating the atlas's own mode is
        // fine.
        const SpriteSettings& s = rule.settings;
        // A sprite's own trim mode is expressed through the offsets a trimmed
        // atlas writes, so the atlas itself must keep them.
        if (s.trim && trim_mode(*s.trim) != plan.settings.trim && plan.settings.trim != pack::TrimMode::Trim)
            errors.push_back(
                place_message(project.file, rule.place,
                              "'" + rule.path + "': a sprite's own trim needs the atlas's trim = \"trim\""));
        if (s.extrude && *s.extrude != plan.settings.extrude)
            errors.push_back(place_message(project.file, rule.place,
                                           "'" + rule.path +
                                               "': extrusion is the same for every sprite of an atlas; "
                                               "set 'extrude' for the atlas"));
        char line[256];
        // The 0 or 1 before each value separates an unset field from one set to zero, and 17
        // digits tell any two doubles apart. The rule's path is added outside the buffer, so its
        // length is not limited by it.
        std::snprintf(line, sizeof line, "%s pivot %d %.17g %.17g borders %d %d %d %d %d trim %s extrude %d %d\n",
                      rule.folder ? "folder" : "sprite", s.pivot.has_value(), s.pivot ? (*s.pivot)[0] : 0.0,
                      s.pivot ? (*s.pivot)[1] : 0.0, s.borders.has_value(), s.borders ? (*s.borders)[0] : 0,
                      s.borders ? (*s.borders)[1] : 0, s.borders ? (*s.borders)[2] : 0, s.borders ? (*s.borders)[3] : 0,
                      s.trim ? s.trim->c_str() : "-", s.extrude.has_value(), s.extrude.value_or(0));
        identity += "rule [" + rule.path + "] " + line;
    }
    // Thrown only here, so that one run reports every bad option and rule together.
    if (!errors.empty()) throw ProjectError(std::move(errors));
    plan.options_hash = hash_text(identity);
    return plan;
}

}  // namespace quench::tool::project
