/*
 * Brings one atlas up to date with as little work as its last manifest allows. build_atlas
 * resolves the inputs, applies the sprite rules to each, and gets every content hash either from
 * the previous manifest or from the bytes. If inputs and outputs both match that manifest it
 * returns early; otherwise the packing job runs through a JobCache and the new outputs are
 * stamped. The manifest links one build to the next: it is read before the comparison and written
 * last, so it describes only finished outputs.
 */
#include "project/atlas_build.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_map>

#include "pack/job.hpp"
#include "pixels/maps.hpp"
#include "project/build_cache.hpp"
#include "project/input_patterns.hpp"
#include "project/job_cache.hpp"
#include "project/prepared_sprites.hpp"
#include "util/parallel.hpp"

namespace quench::tool::project {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Compares position by position, so the same files in another order count as a change. Stamps are
// left out on purpose: a file that was touched but has the same bytes still matches through its
// content hash.
bool same_inputs(const Manifest& m, const std::vector<InputRecord>& now) {
    if (m.inputs.size() != now.size()) return false;
    for (std::size_t i = 0; i < now.size(); ++i) {
        const InputRecord& a = m.inputs[i];
        const InputRecord& b = now[i];
        if (a.path != b.path || a.name != b.name || !(a.content == b.content)) return false;
    }
    return true;
}

// Goes by stamps alone and reads no output. A deleted or edited page fails the comparison and
// forces a build, and a manifest that lists no outputs proves nothing, so it fails too.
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
    const AtlasEntry& atlas = *plan.atlas;
    AtlasResult result;
    // Every return below goes through this, which is what fills in the state and the elapsed time.
    // It returns a copy of result, so result must be complete before the call.
    auto finish = [&](AtlasResult::State state) {
        result.state = state;
        result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        return result;
    };

    // The inputs as they are now.
    ResolvedInputs resolved = resolve_inputs(project.folder, atlas.inputs, atlas.exclude);
    // Folders and input paths are recorded before the error checks, so that a Failed result still
    // tells a watcher where to look for the correction.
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
    for (const InputFile& f : resolved.list.files) {
        const SpriteSettings s = sprite_settings(atlas, f.name);
        pack::PackInput input{f.path, f.name};
        // The settings hold a trim mode only when a rule sets one; sprite_trim falls back to the
        // atlas's mode, so input.trim is always filled.
        input.trim = sprite_trim(plan, f.name);
        if (s.pivot) input.pivot = pack::formats::Pivot{(*s.pivot)[0], (*s.pivot)[1]};
        if (s.borders)
            input.nine_slice =
                pack::formats::Borders{(*s.borders)[0], (*s.borders)[1], (*s.borders)[2], (*s.borders)[3]};
        inputs.push_back(std::move(input));
    }
    // Map files are inputs, but not sprites.
    result.sprites = static_cast<uint32_t>(inputs.size());
    // This count serves the results that never reach the job, such as UpToDate; a finished job
    // replaces it with its own.
    if (!plan.settings.pixels.maps.empty()) {
        std::vector<fs::path> paths;
        for (const pack::PackInput& in : inputs) paths.push_back(in.path);
        result.sprites = static_cast<uint32_t>(pixels::split_maps(paths, plan.settings.pixels.maps).sprites.size());
    }

    const fs::path cache = cache_folder(options.cache_base.empty() ? project.folder : options.cache_base, atlas.name);
    const fs::path manifestFile = cache / kManifestFile;
    std::optional<Manifest> previous;
    if (options.use_cache) previous = read_manifest(manifestFile, options.version);
    // Other options make the old manifest useless as a whole. Without it no stamp is trusted, so
    // every input is hashed again below.
    if (previous && !(previous->options == plan.options_hash)) previous.reset();

    // Each input's content: from the manifest when its stamp proves it
    // unchanged, else by hashing its bytes.
    const ParallelFor parallel = pool_for(runtime.pool());
    // The pointers refer to records inside previous, which must stay in place and unchanged until
    // the hashing below is done.
    std::unordered_map<std::string, const InputRecord*> known;
    if (previous)
        for (const InputRecord& r : previous->inputs) known.emplace(r.path, &r);
    Manifest now;
    now.options = plan.options_hash;
    // Taken before any input is stamped, because the next build passes it to stamp_is_settled to
    // decide whether these stamps can be trusted.
    now.stamped_ns = wall_clock_ns();
    // Sized before the parallel loop, so that each task writes only its own record and no lock is
    // needed; the tasks only read known.
    now.inputs.resize(inputs.size());
    parallel(inputs.size(), [&](std::size_t i) {
        InputRecord& r = now.inputs[i];
        r.path = inputs[i].path.string();
        r.name = inputs[i].name;
        const auto stamp = stamp_of(inputs[i].path);
        if (stamp) r.stamp = *stamp;
        const auto it = known.find(r.path);
        // An entry in known exists only when previous does, so finding one is also what makes
        // reading previous->stamped_ns valid.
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
        // Indexing both lists with i relies on same_inputs having found equal sizes and order. An
        // old stamp that was not settled also asks for a rewrite: its file was hashed again just
        // now, and the later stamped_ns can spare the next build that.
        for (std::size_t i = 0; i < now.inputs.size(); ++i)
            restamped |= !(now.inputs[i].stamp == previous->inputs[i].stamp) ||
                         !stamp_is_settled(previous->inputs[i].stamp, previous->stamped_ns);
        for (const OutputRecord& r : previous->outputs) result.outputs.push_back(atlas.output / r.name);
        if (restamped) {
            // outputs_untouched has just matched these stamps against the disk, so they are
            // carried over without another stat.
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
        std::unordered_map<std::string, Hash128> contents;
        for (const InputRecord& r : now.inputs) contents.emplace(r.path, r.content);
        // The cap allows for the larger of the two builds: with 100 inputs last time and 10 now it
        // is worked out for 100, since the store on disk may still hold the earlier sprites.
        const std::size_t maxSpriteBytes =
            prepared_store_cap(plan.settings.limits, std::max(inputs.size(), previous ? previous->inputs.size() : 0),
                               plan.settings.pixels);
        JobCache jobCache({cache, options.use_cache, options.stable_layout, options.version, maxSpriteBytes},
                          std::move(contents));
        const std::unique_ptr<pack::StagedOutput> out = pack::open_pack_output(atlas.output, plan.settings);
        pack::FolderSink sink(*out);
        const pack::PackSummary summary = pack::run_job(runtime, inputs, plan.settings, &jobCache, sink, observer);
        result.sprites = summary.sprites;
        result.decoded = summary.decoded;
        result.pages = summary.pages;
        result.occupancy = summary.occupancy;
        result.summary = summary;
        // Stamped only after run_job has returned, as these are the stamps outputs_untouched
        // compares next time. A file without a stamp is recorded with a default one instead of
        // failing the build.
        for (const std::string& name : summary.files) {
            result.outputs.push_back(atlas.output / name);
            now.outputs.push_back({name, stamp_of(atlas.output / name).value_or(FileStamp{})});
        }
        if (options.use_cache) {
            try {
                write_manifest(manifestFile, now, options.version);
            } catch (const std::exception&) {
                // Without a cache the next build is a full one, nothing worse.
            }
        }
    } catch (const pack::PackError& e) {
        // Only a PackError becomes a Failed result; other exceptions from the job leave
        // build_atlas. The manifest write above is skipped, so the one from the last good build
        // stays.
        result.errors = e.messages();
        return finish(AtlasResult::State::Failed);
    }
    return finish(AtlasResult::State::Built);
}

}  // namespace quench::tool::project
