// A scriptable host for driving the library directly: it grants the ranges it
// is given, records every service call in order, and lets a test choose what
// the check and abort services do. Services have no context argument, so the
// one live RecordingHost is reached through a static pointer; use it from one
// thread at a time.
#pragma once

#include <quench/abi.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "quench/runtime.hpp"

namespace quench::test {

struct HostEvent {
    enum Kind { GetRange, Patch, CheckRead, CheckWrite, Abort, Body };
    explicit HostEvent(Kind k) : kind(k) {}
    Kind kind;
    // GetRange: ranges, jobIndex. Patch: patchData, jobData, start, size.
    void* ranges = nullptr;
    int32_t jobIndex = 0;
    void* patchData = nullptr;
    void* jobData = nullptr;
    int32_t start = 0;
    int32_t size = 0;
    // CheckRead, CheckWrite: the copy the library passed, and where it was.
    AtomicSafetyHandle handle{};
    const AtomicSafetyHandle* handleAddress = nullptr;
    // Abort.
    std::string typeName;
    std::string message;
    // Body: the index whose output appeared, and what it was (see RecordingHost::watch_rects).
    int32_t index = 0;
    RectInt rect{};
};

class RecordingHost {
public:
    // Answers of GetWorkStealingRange, in order; once they run out it answers false.
    std::deque<std::pair<int32_t, int32_t>> grants;
    // Whether the patch service narrows the `rects` view to each range.
    bool narrow_rects = false;
    // What the abort service does after recording: throw ManagedError, or return.
    bool abort_returns = false;
    // Called by the check services after recording; may throw. Returning lets the access go on.
    std::function<void(const AtomicSafetyHandle&, bool write)> on_check;
    std::vector<HostEvent> events;

    RecordingHost() { current_ = this; }
    ~RecordingHost() { current_ = nullptr; }
    RecordingHost(const RecordingHost&) = delete;
    RecordingHost& operator=(const RecordingHost&) = delete;

    HostServices services() const {
        HostServices s;
        s.abort = &abort_service;
        s.get_work_stealing_range = &get_range_service;
        s.patch_buffer_min_max_ranges = &patch_service;
        s.check_read = &check_read_service;
        s.check_write = &check_write_service;
        return s;
    }

    // Records a Body event, with the rectangle written, for each element of
    // `rects` that changed since the last host call, and puts the element
    // back so that writing the same value again shows too. With write checks
    // forced (a stale `rects` version) each index's output shows up right
    // after its own check, so the log gives the exact order of the bodies.
    void watch_rects(RectInt* rects, std::size_t count) {
        watched_ = rects;
        snapshot_.assign(rects, rects + count);
    }
    void flush() {
        for (std::size_t i = 0; i < snapshot_.size(); ++i) {
            if (std::memcmp(&snapshot_[i], &watched_[i], sizeof(RectInt)) != 0) {
                HostEvent e(HostEvent::Body);
                e.index = static_cast<int32_t>(i);
                e.rect = watched_[i];
                events.push_back(e);
                watched_[i] = snapshot_[i];
            }
        }
    }

    std::vector<HostEvent> of_kind(HostEvent::Kind kind) const {
        std::vector<HostEvent> out;
        for (const auto& e : events)
            if (e.kind == kind) out.push_back(e);
        return out;
    }

    // The safetyId of every check call, in order.
    std::vector<int32_t> checked_ids() const {
        std::vector<int32_t> out;
        for (const auto& e : events)
            if (e.kind == HostEvent::CheckRead || e.kind == HostEvent::CheckWrite) out.push_back(e.handle.safetyId);
        return out;
    }

private:
    static void abort_service(const char* typeName, const char* message) {
        current_->flush();
        HostEvent e(HostEvent::Abort);
        e.typeName = typeName;
        e.message = message;
        current_->events.push_back(e);
        if (!current_->abort_returns) throw ManagedError(typeName, message);
    }
    static bool get_range_service(void* ranges, int32_t jobIndex, int32_t* begin, int32_t* end) {
        current_->flush();
        HostEvent e(HostEvent::GetRange);
        e.ranges = ranges;
        e.jobIndex = jobIndex;
        current_->events.push_back(e);
        if (current_->grants.empty()) return false;
        std::tie(*begin, *end) = current_->grants.front();
        current_->grants.pop_front();
        return true;
    }
    static void patch_service(void* patchData, void* jobData, int32_t start, int32_t size) {
        current_->flush();
        HostEvent e(HostEvent::Patch);
        e.patchData = patchData;
        e.jobData = jobData;
        e.start = start;
        e.size = size;
        current_->events.push_back(e);
        if (current_->narrow_rects) {
            auto* job = static_cast<FindTightRectJob*>(jobData);
            job->rects.minIndex = start;
            job->rects.maxIndex = static_cast<int32_t>(static_cast<uint32_t>(start) + static_cast<uint32_t>(size) - 1u);
        }
    }
    static void check(const AtomicSafetyHandle* handle, bool write) {
        current_->flush();
        HostEvent e(write ? HostEvent::CheckWrite : HostEvent::CheckRead);
        e.handle = *handle;
        e.handleAddress = handle;
        current_->events.push_back(e);
        if (current_->on_check) current_->on_check(*handle, write);
    }
    static void check_read_service(const AtomicSafetyHandle* handle) { check(handle, false); }
    static void check_write_service(const AtomicSafetyHandle* handle) { check(handle, true); }

    inline static RecordingHost* current_ = nullptr;
    RectInt* watched_ = nullptr;
    std::vector<RectInt> snapshot_;
};

// A tight-rect job record over arrays it owns: every view has the full window
// and its own version word, equal to the handle's version (so no check fails)
// until a test changes it. Safety ids name the views.
struct TestJob {
    enum View { Images, Widths, Heights, Rects };
    static constexpr int32_t kVersion = 8;
    static constexpr int32_t kSafetyId[4] = {101, 102, 103, 104};
    static constexpr RectInt kUnwritten{-7, -7, -7, -7};

    std::vector<intptr_t> images;
    std::vector<int32_t> widths, heights;
    std::vector<RectInt> rects;
    int32_t words[4] = {kVersion, kVersion, kVersion, kVersion};
    FindTightRectJob job{};

    explicit TestJob(std::size_t count) : images(count), widths(count), heights(count), rects(count, kUnwritten) {
        void* buffers[4] = {images.data(), widths.data(), heights.data(), rects.data()};
        for (int v = 0; v < 4; ++v) {
            NativeArrayView& a = view(static_cast<View>(v));
            a.buffer = buffers[v];
            a.length = static_cast<int32_t>(count);
            a.minIndex = 0;
            a.maxIndex = static_cast<int32_t>(count) - 1;
            a.safety = AtomicSafetyHandle{&words[v], kVersion, kSafetyId[v]};
        }
    }
    TestJob(const TestJob&) = delete;
    TestJob& operator=(const TestJob&) = delete;

    NativeArrayView& view(View v) {
        NativeArrayView* views[4] = {&job.images, &job.widths, &job.heights, &job.rects};
        return *views[v];
    }
    void set_image(std::size_t i, const Color32* pixels, int32_t width, int32_t height) {
        images[i] = reinterpret_cast<intptr_t>(pixels);
        widths[i] = width;
        heights[i] = height;
    }
    // Every access of every view goes to the host's check services.
    void stale_everything() {
        for (auto& w : words) w = kVersion + 8;
    }
};

// The library initialised with a RecordingHost, and its tight-rect entry.
struct ScriptedLibrary {
    Library library{QUENCH_LIBRARY_PATH};
    RecordingHost host;
    ScriptedLibrary() { library.initialize(host.services()); }

    // Runs the entry once with the given grants; ManagedError propagates.
    // With `watch`, outputs are logged as Body events and taken back out of `rects`.
    void run(TestJob& job, std::deque<std::pair<int32_t, int32_t>> grants, intptr_t additionalPtr = 0,
             bool watch = false) {
        host.grants = std::move(grants);
        host.watch_rects(watch ? job.rects.data() : nullptr, watch ? job.rects.size() : 0);
        library.tight_rect_entry()(&job.job, additionalPtr, nullptr, &job, 0);
        if (watch) host.flush();
    }
    // The body for one index, through the entry point.
    void execute(TestJob& job, int32_t index) { run(job, {{index, index + 1}}); }
};

}  // namespace quench::test
