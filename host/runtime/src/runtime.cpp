// Runtime: the library initialised with the runtime's services, and a pool.
#include <algorithm>
#include <limits>
#include <string>

#include "quench/runtime.hpp"

namespace quench {

namespace {

// Batches per worker when the caller leaves the size open: enough for stealing
// to even out uneven images, few enough that the per-range cost stays small.
constexpr int64_t kBatchesPerWorker = 8;

int32_t automatic_batch_size(int32_t length, unsigned workers) {
    const int64_t batches = kBatchesPerWorker * std::max(1u, workers);
    return static_cast<int32_t>(std::max<int64_t>(1, (static_cast<int64_t>(length) + batches - 1) / batches));
}

// Each worker's copy of the job record sits on its own cache lines: the patch
// writes into it at every range.
struct alignas(64) JobCopy {
    FindTightRectJob job;
};

NativeArrayView full_view(void* buffer, int32_t length, const SafetyHandle& safety) {
    NativeArrayView view{};
    view.buffer = buffer;
    view.length = length;
    view.minIndex = 0;
    view.maxIndex = length - 1;
    view.safety = safety.handle();
    return view;
}

}  // namespace

Runtime::Runtime() : Runtime(Options{}) {}

Runtime::Runtime(const Options& options)
    : library_(std::make_unique<Library>(options.library)),
      pool_(std::make_unique<ThreadPool>(options.threads)),
      batch_size_(options.batch_size) {
    library_->initialize(HostServices::defaults());
}

Runtime::~Runtime() = default;

void Runtime::run_tight_rect_job(const FindTightRectJob& job, int32_t length, const RangePatchData& patch,
                                 int32_t batchSize, unsigned participants) {
    const quench_tight_rect_entry_fn entry = library_->tight_rect_entry();
    if (participants == 0) participants = pool_->size();
    if (batchSize <= 0) batchSize = batch_size_ > 0 ? batch_size_ : automatic_batch_size(length, participants);
    // A worker beyond the number of batches would only ask once and leave.
    const int64_t batches = (std::max<int64_t>(length, 0) + batchSize - 1) / batchSize;
    participants = static_cast<unsigned>(std::clamp<int64_t>(batches, 1, participants));

    JobRanges ranges(length, batchSize, static_cast<int32_t>(participants));
    std::vector<JobCopy> copies(participants, JobCopy{job});
    // The service only reads the patch list; the library hands it on untouched.
    void* const patch_data = const_cast<RangePatchData*>(&patch);
    pool_->run(participants, [&](unsigned worker) {
        try {
            entry(&copies[worker].job, 0, patch_data, &ranges, static_cast<int32_t>(worker));
        } catch (...) {
            // The job is lost: the other workers stop at their next request.
            ranges.cancel();
            throw;
        }
    });
}

std::vector<RectInt> Runtime::find_tight_rects(std::span<const ImageRef> images) {
    if (images.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        throw std::length_error("find_tight_rects: " + std::to_string(images.size()) +
                                " images exceed the 2147483647 one job can index");
    const auto length = static_cast<int32_t>(images.size());
    std::vector<RectInt> rects(images.size());
    if (length == 0) return rects;

    std::vector<intptr_t> pixels(images.size());
    std::vector<int32_t> widths(images.size());
    std::vector<int32_t> heights(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        pixels[i] = reinterpret_cast<intptr_t>(images[i].pixels);
        widths[i] = images[i].width;
        heights[i] = images[i].height;
    }
    const SafetyHandle pixels_safety, widths_safety, heights_safety, rects_safety;
    FindTightRectJob job{};
    job.images = full_view(pixels.data(), length, pixels_safety);
    job.widths = full_view(widths.data(), length, widths_safety);
    job.heights = full_view(heights.data(), length, heights_safety);
    job.rects = full_view(rects.data(), length, rects_safety);
    // Each worker may write only the rects of the ranges it was granted.
    const RangePatchData patch{{offsetof(FindTightRectJob, rects)}};
    run_tight_rect_job(job, length, patch, batch_size_);
    return rects;
}

void Runtime::blit(const Color32* source, const int4& rectFrom, const int4& rectTo, int32_t sourceStride,
                   int32_t outputStride, Color32* output) const {
    library_->blit_entry()(source, &rectFrom, &rectTo, sourceStride, outputStride, output);
}

}  // namespace quench
