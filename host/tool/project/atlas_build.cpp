#include "project/atlas_build.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "pack/page_pixels.hpp"
#include "project/build_cache.hpp"
#include "project/input_patterns.hpp"
#include "project/layout_memo.hpp"
#include "project/prepared_sprites.hpp"
#include "project/stable_layout.hpp"
#include "util/parallel.hpp"

namespace quench::tool::project {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

bool same_inputs(const Manifest& m, const std::vector<InputRecord>& now) {
    if (m.inputs.size() != now.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const InputRecord& a = m.inputs[i];
        const InputRecord& b = now[i];
        if (a.path != b.path || a.name != b.name || !(a.content == b.content)) return false;
    }
    return true;
}

bool outputs_untouched(const Manifest& m, const fs::path& folder) {
    if (m.outputs.empty()) return false;
    for (const OutputRecord& r : m.outputs) {
        const auto stamp = stamp_of(folder / r.name);
        if (!stamp || !(*stamp == r.stamp)) return false;
    }
    return true;
}

}  // namespace

AtlasResult build_atlas(Runtime& runtime, const Project& project, const AtlasPlan& plan, const BuildOptions& options,
                        const pack::PackObserver& observer) {
    const auto start = Clock::now();
    const AtlasSpec& atlas = *plan.atlas;
    AtlasResult result;
    auto finish = [&](AtlasResult::State state) {
        result.state = state;
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return result;
    };

    // The inputs as they are now.
    ResolvedInputs resolved = resolve_inputs(project.folder, atlas.inputs, atlas.exclude);
    result.folders = std::move(resolved.folders);
    for (const InputFile& f : resolved.list.files) result.inputs.push_back(f.path);
    result.errors = std::move(resolved.list.errors);
    if (!result.errors.empty()) return finish(AtlasResult::State::Failed);
    if (resolved.list.files.empty()) {
        result.errors.push_back(
            place_message(project.file, atlas.place, "atlas '" + atlas.name + "': no PNG files in the inputs"));
        return finish(AtlasResult::State::Failed);
    }
    // Sprite rules go by the path below the input folder, before the name
    // options turn it into a frame name.
    std::vector<pack::PackInput> inputs;
    std::vector<pack::TrimMode> modes;
    for (const InputFile& f : resolved.list.files) {
        const SpriteSettings s = sprite_settings(atlas, f.name);
        pack::PackInput input{f.path, f.name};
        if (s.pivot) input.pivot = pack::formats::Pivot{(*s.pivot)[0], (*s.pivot)[1]};
        if (s.borders)
            input.nine_slice =
                pack::formats::Borders{(*s.borders)[0], (*s.borders)[1], (*s.borders)[2], (*s.borders)[3]};
        inputs.push_back(std::move(input));
        modes.push_back(sprite_trim(plan, f.name));
    }
    result.sprites = static_cast<uint32_t>(inputs.size());
    std::unique_ptr<pack::formats::Exporter> exporter;
    try {
        exporter = pack::open_exporter(plan.settings);
        inputs = pack::named_inputs(inputs, plan.settings);
        pack::check_frame_names(inputs);
    } catch (const pack::PackError& e) {
        result.errors = e.messages();
        return finish(AtlasResult::State::Failed);
    }

    const fs::path cache = cache_folder(options.cache_base.empty() ? project.folder : options.cache_base, atlas.name);
    const fs::path manifestFile = cache / "manifest";
    const fs::path storeFile = cache / "sprites";
    const fs::path layoutFile = cache / "layout";
    const fs::path placementsFile = cache / "placements";
    std::optional<Manifest> previous;
    if (options.use_cache) previous = read_manifest(manifestFile, options.version);
    if (previous && !(previous->options == plan.options_hash)) previous.reset();

    // Each input's content: from the manifest when its stamp proves it
    // unchanged, else by hashing its bytes.
    const ParallelFor parallel = pool_for(runtime.pool());
    std::unordered_map<std::string, const InputRecord*> known;
    if (previous)
        for (const InputRecord& r : previous->inputs) known.emplace(r.path, &r);
    Manifest now;
    now.options = plan.options_hash;
    now.stamped_ns = wall_clock_ns();
    now.inputs.resize(inputs.size());
    parallel(inputs.size(), [&](std::size_t i) {
        InputRecord& r = now.inputs[i];
        r.path = inputs[i].path.string();
        r.name = inputs[i].name;
        const auto stamp = stamp_of(inputs[i].path);
        if (stamp) r.stamp = *stamp;
        const auto it = known.find(r.path);
        if (stamp && it != known.end() && it->second->stamp == *stamp &&
            stamp_is_settled(*stamp, previous->stamped_ns)) {
            r.content = it->second->content;
            return;
        }
        // A file that cannot be hashed gets an empty hash and is decoded,
        // which reports why it cannot be read.
        if (const auto h = hash_file(inputs[i].path)) r.content = *h;
    });

    if (previous && same_inputs(*previous, now.inputs) && outputs_untouched(*previous, atlas.output)) {
        // Up to date. Fresh stamps (a file touched but not changed) are kept
        // so that the next check is a stat again.
        bool restamped = false;
        for (std::size_t i = 0; i < now.inputs.size(); ++i)
            restamped |= !(now.inputs[i].stamp == previous->inputs[i].stamp) ||
                         !stamp_is_settled(previous->inputs[i].stamp, previous->stamped_ns);
        for (const OutputRecord& r : previous->outputs) result.outputs.push_back(atlas.output / r.name);
        if (restamped) {
            now.outputs = previous->outputs;
            try {
                write_manifest(manifestFile, now, options.version);
            } catch (const std::exception&) {
                // The cache is an optimisation: failing to refresh it costs a hash next time.
            }
        }
        return finish(AtlasResult::State::UpToDate);
    }

    try {
        // Prepared sprites from the cache; the rest decoded and trimmed now.
        RecordStore store;
        if (options.use_cache)
            store =
                RecordStore::read(storeFile, options.version,
                                  prepared_store_cap(plan.settings.limits,
                                                     std::max(inputs.size(), previous ? previous->inputs.size() : 0)));
        std::vector<PreparedSprite> sprites(inputs.size());
        std::vector<Hash128> keys(inputs.size());
        std::vector<std::size_t> missing;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            keys[i] = prepared_key(plan.settings, modes[i], now.inputs[i].content, options.version);
            const std::vector<uint8_t>* record = store.find(keys[i]);
            std::optional<PreparedSprite> cached;
            if (record != nullptr) cached = decode_prepared(*record);
            if (cached) {
                sprites[i] = std::move(*cached);
            } else {
                missing.push_back(i);
            }
        }
        std::vector<pack::PackInput> fresh;
        std::vector<pack::TrimMode> freshModes;
        for (std::size_t i : missing) fresh.push_back(inputs[i]), freshModes.push_back(modes[i]);
        observer.begin("decode", fresh.size());
        std::vector<PreparedSprite> made =
            prepare_sprites(runtime, fresh, freshModes, plan.settings, parallel, observer);
        observer.end("decode", 0,
                     std::to_string(fresh.size()) + " of " + std::to_string(inputs.size()) + " sprites decoded");
        result.decoded = static_cast<uint32_t>(fresh.size());
        for (std::size_t k = 0; k < missing.size(); ++k) {
            if (options.use_cache) store.put(keys[missing[k]], encode_prepared(made[k]));
            sprites[missing[k]] = std::move(made[k]);
        }

        const PreparedJob job = prepared_job(inputs, std::move(sprites), modes, plan.settings.trim, parallel);
        RecordStore layouts, placements;
        if (options.use_cache) {
            layouts = RecordStore::read(layoutFile, options.version);
            placements = RecordStore::read(placementsFile, options.version);
        }
        // A region is known by the prepared key of its first sprite.
        std::vector<Hash128> regionKeys;
        std::vector<pack::LayoutItem> items;
        const pack::PageGaps gaps{plan.settings.layout.padding, plan.settings.extrude};
        for (const pack::Region& r : job.framing.set.regions) {
            regionKeys.push_back(keys[r.sprite]);
            items.push_back(pack::layout_item(r.w, r.h, gaps));
        }
        const Hash128 placementsKey = hash_text(layout_options_text(plan.settings, options.version));
        std::optional<pack::LaidOut> stable;
        if (options.stable_layout) {
            if (const auto* record = placements.find(placementsKey))
                if (const auto remembered = decode_remembered(*record))
                    if (auto pages = stable_layout(*remembered, regionKeys, items, plan.settings.layout))
                        stable = laid_out_from(std::move(*pages), job.framing, plan.settings);
        }
        bool reusedLayout = false;
        const pack::LaidOut laidOut = stable ? std::move(*stable)
                                             : remembered_lay_out(inputs, job.framing, plan.settings, parallel, layouts,
                                                                  options.version, reusedLayout);
        observer.end("pack", 0,
                     stable         ? "layout kept: unchanged regions where they were"
                     : reusedLayout ? "layout reused: the region sizes are as before"
                                    : "layout searched");
        placements = RecordStore();
        placements.put(placementsKey, encode_remembered(remember_layout(laidOut.pages, regionKeys)));
        pack::Composed composed = pack::compose_pages(runtime, job.pixels, job.composing, laidOut, parallel);
        pack::treat_pages(composed.pages, job.composing, laidOut, plan.settings.pixels, parallel);
        const pack::Encoded encoded =
            pack::encode_outputs(inputs, composed, job.framing, laidOut, plan.settings, *exporter, parallel);
        pack::write_outputs(atlas.output, plan.settings, inputs, encoded, parallel);
        result.pages = static_cast<uint32_t>(laidOut.pages.size());
        result.occupancy = laidOut.occupancy();
        for (const pack::OutputFile& f : encoded.files) {
            result.outputs.push_back(atlas.output / f.name);
            now.outputs.push_back({f.name, stamp_of(atlas.output / f.name).value_or(FileStamp{})});
        }
        if (options.use_cache) {
            try {
                store.retain(keys);
                store.write(storeFile, options.version);
                if (!reusedLayout && !stable) layouts.write(layoutFile, options.version);
                placements.write(placementsFile, options.version);
                write_manifest(manifestFile, now, options.version);
            } catch (const std::exception&) {
                // Without a cache the next build is a full one, nothing worse.
            }
        }
    } catch (const pack::PackError& e) {
        result.errors = e.messages();
        return finish(AtlasResult::State::Failed);
    }
    return finish(AtlasResult::State::Built);
}

}  // namespace quench::tool::project
