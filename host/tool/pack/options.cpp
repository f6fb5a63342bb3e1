/*
 * Holds the table that ties the packing job's command-line options to fields of PackSettings, and
 * the checks on the settings as a whole. A row carries its group, name and help, the shape of its
 * value, a function that writes the value into the settings and one that reads it back out. The
 * table is built on first use; apply_pack_option() looks a row up by name and runs the value
 * through it. A row sees one value at a time, so conflicts between options are left to
 * check_pack_settings(), which has to run after the last option has been applied.
 */
#include "pack/options.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image/limit_options.hpp"
#include "pack/sprite_options.hpp"
#include "pixels/pixel_options.hpp"
#include "util/text.hpp"

namespace quench::tool::pack {

namespace {

// The lookup itself is find_format()'s; the list of names is put together only once that has
// failed, for the message. The template appears there as template:FILE because its name alone does
// not say which file to render.
formats::FormatChoice parse_format(std::string_view text) {
    if (std::optional<formats::FormatChoice> choice = formats::find_format(text)) return *choice;
    std::string list;
    for (const formats::FormatInfo* f : formats::all_formats()) {
        list += list.empty() ? "" : ", ";
        list += f->name == "template" ? "template:FILE" : f->name;
    }
    throw UsageError("--format expects one of " + list + ", not '" + std::string(text) + "'");
}

// Every format as --format names it; the template takes its file after the colon.
std::vector<std::string> format_names() {
    std::vector<std::string> names;
    for (const formats::FormatInfo* f : formats::all_formats())
        names.emplace_back(f->name == "template" ? "template:FILE" : std::string(f->name));
    return names;
}

// Reads the formats when make_rows() runs, so the text is fixed from the first call of
// pack_options() on. A format added to all_formats() shows up here, in format_names() and in
// parse_format()'s message without a change to any of them.
std::string format_help() {
    std::string help;
    for (const formats::FormatInfo* f : formats::all_formats()) {
        help += help.empty() ? "" : ", ";
        help += f->name == "template" ? "template:FILE (a Mustache template, rendered per page)" : f->name;
    }
    return help +
           "; FORMATS in 'man quench-pack' (and the README's format table) tells which engine reads which and "
           "what each can express, 'quench pack -h --format' what each takes from its engine when no option "
           "says otherwise (names, alpha, pages, scale)";
}

// The way back from parse_format(): a template whose argument is page.txt reads as
// template:page.txt again. For the other formats the argument is dropped and the name alone is
// given.
std::string format_text(const formats::FormatChoice& choice) {
    return choice.format->name == "template" ? "template:" + choice.argument : std::string(choice.format->name);
}

// Read in both directions, by trim_mode() from text to mode and by trim_name() from mode to text,
// so one row per mode keeps the two in step.
constexpr std::pair<std::string_view, TrimMode> kTrimModes[] = {
    {"none", TrimMode::None}, {"trim", TrimMode::Trim}, {"crop", TrimMode::Crop}};
// Used only from text to value; the --effort row reads back through effort_name(), so the texts
// here must be the ones that function returns, or a setting read out could not be applied again.
constexpr std::pair<std::string_view, Effort> kEfforts[] = {
    {"fast", Effort::Fast}, {"default", Effort::Default}, {"max", Effort::Max}};

// A name that trim_value() admits but kTrimModes lacks would quietly become trim, so a new mode
// needs its row in the table as well.
TrimMode trim_mode(std::string_view name) {
    for (const auto& [text, mode] : kTrimModes)
        if (text == name) return mode;
    return TrimMode::Trim;  // the value's closed choices admit no other name
}

// The view returned points at a string literal of the table or of the fallback, so it outlives the
// call. A mode without a row reads as trim, the same fallback trim_mode() uses.
std::string_view trim_name(TrimMode mode) {
    for (const auto& [text, m] : kTrimModes)
        if (m == mode) return text;
    return "trim";
}

// A pixel count of the layout: padding, border.
ValueShape pixels_value() { return integer_value(0, 1024); }

// Up to two integers joined by x, where a lone one stands for both sides: 2048 gives 2048 and
// 2048, 2048x1024 gives the two as written. The --max-size setter relies on this and reads both
// integers without counting them. The upper bound stays well inside the 1048576 that find_layout()
// accepts.
ValueShape size_value() {
    ValueShape shape = integer_value(1, 65536);
    shape.max_count = 2;
    shape.repeat_single = true;
    shape.separator = 'x';
    shape.expects = "W[xH], each 1..65536";
    return shape;
}

// The getters of the single-number rows go through this; their 32-bit fields, signed or not, widen
// to int64_t without loss.
Value int_value(int64_t v) { return Value::of_integers({v}); }

// A switch whose default is the format's convention (an unset optional that
// pack/conventions.hpp fills): the flag sets the field to !inverted; "auto"
// (from a project file or a program) leaves it to the convention again.
// `field(settings)` is the field, for settings const or not.
template <typename Field>
PackOption convention_flag(const char* name, const char* help, Field field, bool inverted) {
    // Starts from a plain flag and adds the one word, so the value that reaches the setter has
    // either an empty word and a flag, or the word auto.
    ValueShape shape = flag_value();
    shape.words = {"auto"};
    return {{"frames", name, "", help},
            shape,
            [field, inverted](PackSettings& s, const Value& v) {
                // The comparison flips the flag for an inverted switch. --keep-extension given as
                // true stores true != true, so strip_extension becomes false; given as false it
                // stores true. Two switches over one field, such as --strip-extension and
                // --keep-extension, therefore overwrite each other, and the one applied last
                // holds.
                if (v.word.empty()) {
                    field(s) = v.flag != inverted;
                } else {
                    // No comparison with the text is needed, since auto is the only word the shape
                    // lists. A second word there would need its own case here.
                    field(s).reset();
                }
            },
            [field, inverted](const PackSettings& s) {
                // The same comparison undoes itself: a stored strip_extension of false reads as
                // true through --keep-extension and as false through --strip-extension. An unset
                // field reads as auto through both, so applying what was read leaves it unset.
                return field(s) ? Value::of_flag(*field(s) != inverted) : Value::of_word("auto");
            }};
}

// The setters index into texts, integers and numbers without checking how many there are, so they
// depend on the row's shape having been enforced before they run. Setter and getter of a row
// should stay inverses: what the getter returns must set the same field when applied again. Only a
// rule the shape cannot express, such as the one on --name, is checked in the setter.
std::vector<PackOption> make_rows() {
    std::vector<PackOption> rows = {
        {{"output", "--name", "NAME",
          "file name stem: NAME.png and NAME.json, or NAME-0.png, NAME-1.png, ... for several pages"},
         text_value(),
         [](PackSettings& s, const Value& v) {
             const std::string& name = v.texts[0];
             // The name becomes the stem of the output files, and a slash would lead into another
             // folder. The message escapes the name because it has not yet been checked for UTF-8
             // at this point.
             if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
                 throw UsageError("--name expects a file name without '/', not '" + escape_invalid_utf8(name) + "'");
             // Page names are written into the data files, which hold text.
             if (!is_utf8(name))
                 throw UsageError("--name expects text (UTF-8), not '" + escape_invalid_utf8(name) + "'");
             // Assigned only after both checks, so a refused name leaves the earlier one in place.
             s.name = name;
         },
         [](const PackSettings& s) { return Value::of_texts({s.name}); }},
        {{"output", "--format", "FORMAT", format_help()},
         [] {
             // The names serve as the known choices, but with the shape left open other texts
             // reach the setter too, and parse_format() is what turns away an unknown format.
             ValueShape shape = choice_value(format_names());
             shape.closed = false;  // template:FILE names any file
             shape.takes = ValueTakes::File;
             return shape;
         }(),
         [](PackSettings& s, const Value& v) { s.format = parse_format(v.texts[0]); },
         [](const PackSettings& s) { return Value::of_texts({format_text(s.format)}); }},
        {{"output", "--png-level", "N",
          "compression of the pages on libdeflate's scale: 0 stores, 1 is the fastest, higher is smaller and "
          "slower, 12 tries every filter on every strip at the slowest level, for release builds"},
         integer_value(0, kPngSmallest),
         [](PackSettings& s, const Value& v) { s.png_level = static_cast<int>(v.integers[0]); },
         [](const PackSettings& s) { return int_value(s.png_level); }},
        {{"output", "--preview", "",
          "also write NAME.html: each page with its frames outlined, names on hover, occupancy and the "
          "sprites merged as duplicates"},
         flag_value(),
         [](PackSettings& s, const Value& v) { s.preview = v.flag; },
         [](const PackSettings& s) { return Value::of_flag(s.preview); }},
        {{"sprites", "--trim", "MODE",
          "none: pack whole images; trim: pack the rectangle of non-transparent pixels and keep its offset "
          "in the data; crop: the same without the offset. Identical sprites always share one region."},
         trim_value(),
         [](PackSettings& s, const Value& v) { s.trim = trim_mode(v.texts[0]); },
         [](const PackSettings& s) { return Value::of_texts({std::string(trim_name(s.trim))}); }},
        convention_flag(
            "--strip-extension",
            "frame names without their file extension: walk_01 for walk_01.png; auto: as the format's "
            "engine expects: on for spine and libgdx, off for the others",
            [](auto& s) -> auto& { return s.names.strip_extension; }, false),
        convention_flag(
            "--keep-extension",
            "frame names keep their file extension, for spine and libgdx too; auto: as the format's "
            "engine expects",
            [](auto& s) -> auto& { return s.names.strip_extension; }, true),
        {{"frames", "--prefix", "TEXT", "put TEXT before every frame name"},
         text_value(),
         [](PackSettings& s, const Value& v) { s.names.prefix = v.texts[0]; },
         [](const PackSettings& s) { return Value::of_texts({s.names.prefix}); }},
        convention_flag(
            "--no-animations",
            "do not group frames whose names end in a number (walk_01.png, walk-2.png, walk3.png) "
            "into animations named by the stem (walk), written where the format has a place for "
            "them; spine and libgdx read a number only after '_' (walk_01); auto: as the format's "
            "engine expects: off for spine, whose sequences look frames up by their whole names, on "
            "for the others",
            [](auto& s) -> auto& { return s.animations; }, true),
        convention_flag(
            "--animations",
            "group numbered frames into animations, for spine too: a region per frame named by the "
            "stem, its number as index; auto: as the format's engine expects",
            [](auto& s) -> auto& { return s.animations; }, false),
        {{"pages", "--animations-on-one-page", "",
          "keep each animation's frames on one page, so that a format writing a data file per page (json-hash: "
          "a PixiJS sheet's animations) holds each animation whole; without it such a split is warned about"},
         flag_value(),
         [](PackSettings& s, const Value& v) { s.animations_on_one_page = v.flag; },
         [](const PackSettings& s) { return Value::of_flag(s.animations_on_one_page); }},
        {{"frames", "--pivot", "X,Y",
          "every frame's pivot as fractions of its source size from the top-left, 0.5,0.5 the centre; "
          "empty or none for the engine's own"},
         pivot_value(),
         [](PackSettings& s, const Value& v) {
             // An empty value and the word none both arrive without numbers and clear the pivot.
             // Otherwise there are two fractions, x before y.
             s.pivot = v.numbers.empty() ? std::nullopt : std::optional(formats::Pivot{v.numbers[0], v.numbers[1]});
         },
         [](const PackSettings& s) {
             // An unset pivot reads as the word none rather than as an empty list, a form the
             // setter takes back as unset.
             return s.pivot ? Value::of_numbers({s.pivot->x, s.pivot->y}) : Value::of_word("none");
         }},
        {{"frames", "--nine-slice", "L,T,R,B",
          "every frame's nine-slice borders in source pixels: left, top, right, bottom; empty or none for "
          "none"},
         borders_value(),
         [](PackSettings& s, const Value& v) {
             // Empty and none end up here alike, as with --pivot, and drop borders that an earlier
             // value may have set.
             if (v.integers.empty()) {
                 s.nine_slice.reset();
                 return;
             }
             const auto& b = v.integers;
             // The four values are matched to the fields by position, in the order left, top,
             // right, bottom. The fields share a type, so a change of order in Borders would swap
             // sides without a compile error; the getter below lists them in the same order.
             s.nine_slice = formats::Borders{static_cast<int32_t>(b[0]), static_cast<int32_t>(b[1]),
                                             static_cast<int32_t>(b[2]), static_cast<int32_t>(b[3])};
         },
         [](const PackSettings& s) {
             if (!s.nine_slice) return Value::of_word("none");
             const formats::Borders& b = *s.nine_slice;
             return Value::of_integers({b.left, b.top, b.right, b.bottom});
         }},
        {{"pages", "--max-size", "W[xH]",
          "largest page, borders included; sprites that do not fit on one page go to further pages"},
         size_value(),
         [](PackSettings& s, const Value& v) {
             s.layout.max_width = static_cast<int32_t>(v.integers[0]);
             s.layout.max_height = static_cast<int32_t>(v.integers[1]);
         },
         [](const PackSettings& s) {
             // Gives both sides even when one number was typed, so 2048 reads back as the pair
             // 2048 and 2048.
             return Value::of_integers({s.layout.max_width, s.layout.max_height});
         }},
        {{"pages", "--max-pages", "N",
          "fail, writing nothing, when the sprites need more than N pages of --max-size (per --scale factor), "
          "0 for no limit"},
         integer_value(0, 1000000),
         [](PackSettings& s, const Value& v) { s.max_pages = static_cast<uint32_t>(v.integers[0]); },
         [](const PackSettings& s) { return int_value(s.max_pages); }},
        {{"pages", "--pot", "", "page sides are powers of two"},
         flag_value(),
         [](PackSettings& s, const Value& v) { s.layout.pot = v.flag; },
         [](const PackSettings& s) { return Value::of_flag(s.layout.pot); }},
        {{"pages", "--square", "", "pages are square"},
         flag_value(),
         [](PackSettings& s, const Value& v) { s.layout.square = v.flag; },
         [](const PackSettings& s) { return Value::of_flag(s.layout.square); }},
        {{"pages", "--padding", "N", "pixels between sprites"},
         pixels_value(),
         [](PackSettings& s, const Value& v) { s.layout.padding = static_cast<int32_t>(v.integers[0]); },
         [](const PackSettings& s) { return int_value(s.layout.padding); }},
        {{"pages", "--border", "N", "pixels between the page edge and the sprites"},
         pixels_value(),
         [](PackSettings& s, const Value& v) { s.layout.border = static_cast<int32_t>(v.integers[0]); },
         [](const PackSettings& s) { return int_value(s.layout.border); }},
        {{"pages", "--extrude", "N", "repeat the edge pixels N times outward, against seams under filtering"},
         extrude_value(),
         [](PackSettings& s, const Value& v) { s.extrude = static_cast<int32_t>(v.integers[0]); },
         [](const PackSettings& s) { return int_value(s.extrude); }},
        {{"pages", "--rotate", "",
          "allow turning sprites 90 degrees, in the direction the format's readers undo: counter-clockwise "
          "for spine and libgdx, clockwise for the others that can express it"},
         flag_value(),
         [](PackSettings& s, const Value& v) { s.layout.rotate = v.flag; },
         [](const PackSettings& s) { return Value::of_flag(s.layout.rotate); }},
        {{"pages", "--effort", "fast|default|max",
          "how long the layout search runs; fast: the height order alone at a few widths, a few percent of "
          "the time, a few tenths of a point less dense; max: bottom-left at every plausible width as well, "
          "about twice the time, never less dense; the same bytes at any thread count"},
         choice_value({"fast", "default", "max"}),
         [](PackSettings& s, const Value& v) {
             // A text missing from kEfforts would leave the effort as it was, without an error, so
             // the choices listed above and the table must name the same set.
             for (const auto& [text, effort] : kEfforts)
                 if (text == v.texts[0]) s.layout.effort = effort;
         },
         [](const PackSettings& s) { return Value::of_texts({effort_name(s.layout.effort)}); }},
    };
    // These rows are written against the limits alone; the member pointer tells options_on_part()
    // where that part sits in PackSettings, so that they can stand in the same table as the rows
    // above.
    for (PackOption& row : options_on_part(decode_limit_options(), &PackSettings::limits))
        rows.push_back(std::move(row));
    // The pixel options join in the same way, through the pixels part of the settings.
    for (PackOption& row : options_on_part(pixels::pixel_options(), &PackSettings::pixels))
        rows.push_back(std::move(row));
    // -h shows rows by group, so these rows land in their groups wherever they are listed.
    return rows;
}

}  // namespace

// The first call builds the table, and the language makes that initialization safe for several
// threads at once. It is not changed afterwards, so the span and pointers to its rows stay valid
// until the program ends.
std::span<const PackOption> pack_options() {
    static const std::vector<PackOption> rows = make_rows();
    return rows;
}

// The first text of a group is the key that rows carry, the second its heading. A row's key has to
// match one of these exactly, and the compiler does not check that.
std::span<const HelpGroup> pack_option_groups() {
    static const HelpGroup groups[] = {
        {"output", "output:"},
        {"sprites", "sprites:"},
        {"frames", "frame data:"},
        {"pages", "pages:"},
        {"pixels", "pixels (visible pixels are copied exactly unless --premultiply or --scale):"},
        {"limits", "input limits (checked on the headers, before anything is decoded):"},
        {"other", "other:"},
    };
    return groups;
}

// An unknown name throws before the settings are touched. Only this one option is looked at: a
// --border too wide for the page passes here and is refused later by check_pack_settings().
void apply_pack_option(PackSettings& settings, std::string_view name, const GivenValue& value) {
    const PackOption* row = find_option(pack_options(), name);
    if (row == nullptr) throw UsageError("unknown option '" + std::string(name) + "'");
    apply_option(*row, settings, value);
}

// For callers that hold the value as plain text; it is wrapped and takes the same path as the
// overload above.
void apply_pack_option(PackSettings& settings, std::string_view name, std::string_view value) {
    apply_pack_option(settings, name, GivenValue::of_text(value));
}

namespace {

// The ASTC footprint among the page formats (one at most), 0 x 0 for none.
std::pair<uint8_t, uint8_t> astc_footprint(const PackSettings& settings) {
    // The kind is tested first, so f.gpu is followed only for GPU formats. Formats with another
    // codec are passed over, and the first ASTC one decides: a 6x6 block format gives {6, 6}.
    for (const pixels::PageFormat& f : settings.pixels.image_formats)
        if (f.kind == pixels::ImageFormat::Gpu && f.gpu->codec == texture::BlockCodec::Astc)
            return {f.gpu->block_width, f.gpu->block_height};
    return {0, 0};
}

// The TextureFiles bit of the job's GPU pages, 0 without any.
uint8_t texture_files(const PackSettings& settings) {
    // Asked first because the settings have a container even when no page goes into one; without
    // GPU pages the request must not claim texture files.
    if (!pixels::writes_gpu_pages(settings.pixels)) return 0;
    switch (texture_container(settings)) {
    case pixels::TextureContainer::Ktx2: return formats::kKtx2Files;
    case pixels::TextureContainer::Ktx: return formats::kKtxFiles;
    // Leaves the switch for the return below it, which gives the function a result on every path.
    case pixels::TextureContainer::Dds: break;
    }
    return formats::kDdsFiles;
}

}  // namespace

// Throws UsageError at the first conflict its own checks find and changes nothing in the settings.
// What the format cannot express is asked first, then the clashes between options, then the room
// on the page, and last the pixel settings.
void check_pack_settings(const PackSettings& settings) {
    // Describes the job in terms the format can accept or refuse. Only trim asks for offsets,
    // since crop discards them and none has none. One scale other than exactly 1 is enough to
    // count as scaled: {1, 0.5} does, {1} does not. The designated initializers must keep the
    // order in which Request declares its members.
    const formats::Request request{.rotate = settings.layout.rotate,
                                   .trim_offsets = settings.trim == TrimMode::Trim,
                                   .pivots = settings.pivot.has_value(),
                                   .borders = settings.nine_slice.has_value(),
                                   .premultiply = settings.pixels.premultiply,
                                   .scaled = std::any_of(settings.pixels.scales.begin(), settings.pixels.scales.end(),
                                                         [](double s) { return s != 1.0; }),
                                   .maps = settings.pixels.maps.size(),
                                   .textures = texture_files(settings),
                                   .mipmaps = settings.pixels.mipmaps.has_value(),
                                   .pot = settings.layout.pot,
                                   .astc_width = astc_footprint(settings).first,
                                   .astc_height = astc_footprint(settings).second};
    // The answer is the finished message, or nothing when the format can take the job.
    if (const std::optional<std::string> refused = formats::refusal(*settings.format.format, request))
        throw UsageError(*refused);
    // The container may be dds without any GPU page; the loop then finds nothing to refuse. A
    // dxgi_unorm of 0 marks a block format that DDS has no number for.
    if (texture_container(settings) == pixels::TextureContainer::Dds)
        for (const pixels::PageFormat& f : settings.pixels.image_formats)
            if (f.kind == pixels::ImageFormat::Gpu && f.gpu->dxgi_unorm == 0)
                throw UsageError("--texture-container dds cannot hold " + f.name() +
                                 " pages (DDS has no ASTC formats): use ktx2 or ktx");
    // Both would write to the same file name, so one of them has to go.
    if (settings.preview && settings.format.format->name == "css")
        throw UsageError("--format css writes its own preview page, NAME.html: drop --preview");
    const LayoutOptions& l = settings.layout;
    // The border is taken off both edges, so the shorter side decides: on 64x512 a border of 32
    // uses up all 64 pixels and is refused, while 31 leaves 2. Whether a particular sprite fits is
    // decided later, by find_layout().
    if (2 * l.border >= std::min(l.max_width, l.max_height))
        throw UsageError("--border " + std::to_string(l.border) + " leaves no room on a page of --max-size " +
                         std::to_string(l.max_width) + "x" + std::to_string(l.max_height));
    // Passes the longer page side as the bound. Here crop counts as trimming just as trim does,
    // unlike in the request above, where only the kept offset matters.
    pixels::check_pixel_settings(settings.pixels, std::max(l.max_width, l.max_height), settings.trim != TrimMode::None);
}

}  // namespace quench::tool::pack
