#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "quench/runtime.hpp"

namespace quench {

ManagedError::ManagedError(std::string typeName, std::string message)
    : std::runtime_error(typeName + ": " + message), type_name_(std::move(typeName)), message_(std::move(message)) {}

namespace {

// Every export the runtime calls; a library without one of them is refused.
constexpr const char* kRequiredExports[] = {
    QUENCH_SYM_INITIALIZE,
    QUENCH_SYM_DEBUG_QUERY,
    QUENCH_SYM_TIGHT_RECT_ENTRY,
    QUENCH_SYM_BLIT_ENTRY,
};

// The resolver has no context argument: it reads the table of the one
// initialize() in progress, which this mutex serialises.
std::mutex g_initialize_mutex;
const HostServices* g_resolving = nullptr;

// Every Library of one file shares one loaded image and so one set of slots.
// The services each image was last initialised with, and how many Library
// objects hold it, so that initialize() with the services already in place
// stores nothing: the library's plain stores to its slots would otherwise race
// with the loads of jobs another Runtime is running. Guarded by the mutex.
struct Image {
    int holders = 0;
    bool initialized = false;
    HostServices services;
};
std::map<void*, Image> g_images;

bool same(const HostServices& a, const HostServices& b) {
    return a.abort == b.abort && a.get_work_stealing_range == b.get_work_stealing_range &&
           a.patch_buffer_min_max_ranges == b.patch_buffer_min_max_ranges && a.check_read == b.check_read &&
           a.check_write == b.check_write;
}

void* resolve(const char* name) {
    const std::string_view n(name);
    if (n == QUENCH_SERVICE_ABORT) return reinterpret_cast<void*>(g_resolving->abort);
    if (n == QUENCH_SERVICE_GET_WORK_STEALING_RANGE)
        return reinterpret_cast<void*>(g_resolving->get_work_stealing_range);
    if (n == QUENCH_SERVICE_PATCH_BUFFER_MIN_MAX_RANGES)
        return reinterpret_cast<void*>(g_resolving->patch_buffer_min_max_ranges);
    if (n == QUENCH_SERVICE_CHECK_READ) return reinterpret_cast<void*>(g_resolving->check_read);
    if (n == QUENCH_SERVICE_CHECK_WRITE) return reinterpret_cast<void*>(g_resolving->check_write);
    return nullptr;
}

}  // namespace

std::vector<std::filesystem::path> Library::search_places() {
    std::vector<std::filesystem::path> places;
    // The shared object this code is linked into (libquench_pack.so in lib/),
    // then the executable's own file, so that an installed tree still works
    // after it is moved, whatever program links the packer; a failed lookup
    // just leaves that place out.
    std::error_code exeError;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", exeError);
    // The main program's link map has an empty name; a shared object's is
    // the path it was loaded from.
    Dl_info info{};
    link_map* object = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&resolve), &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) != 0 &&
        object != nullptr && object->l_name != nullptr && object->l_name[0] != '\0')
        places.push_back((std::filesystem::path(object->l_name).parent_path() / QUENCH_LIBRARY_FROM_SHARED_OBJECT)
                             .lexically_normal());
    if (!exeError) places.push_back((self.parent_path() / QUENCH_LIBRARY_FROM_EXECUTABLE).lexically_normal());
    if (const char* env = std::getenv("QUENCH_LIBRARY"); env != nullptr && *env != '\0') places.emplace_back(env);
    places.emplace_back(QUENCH_DEFAULT_LIBRARY_PATH);
    return places;
}

std::filesystem::path Library::default_path() {
    const std::vector<std::filesystem::path> places = search_places();
    std::string looked;
    for (const std::filesystem::path& place : places) {
        std::error_code error;
        if (place == kThisProcess || std::filesystem::is_regular_file(place, error)) return place;
        looked += (looked.empty() ? "" : ", ") + place.string();
    }
    throw LoadError("cannot find the quench library; looked for " + looked + " (set $QUENCH_LIBRARY or pass its path)");
}

Library::Library(const std::filesystem::path& path) : path_(path.empty() ? default_path() : path) {
    // RTLD_LOCAL keeps the library's weak exports from interposing on anything.
    // A name without '/' would make dlopen search the system's library path;
    // the path is a file as written, so such a name is the file in the
    // current folder.
    const std::string as_file = path_.string().find('/') == std::string::npos ? "./" + path_.string() : path_.string();
    handle_ = dlopen(path_ == kThisProcess ? nullptr : as_file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        throw LoadError("cannot load the quench library '" + path_.string() + "': " + (why ? why : "unknown error"));
    }
    for (const char* name : kRequiredExports) {
        if (find_symbol(name) == nullptr) {
            dlclose(handle_);
            handle_ = nullptr;
            throw LoadError("the quench library '" + path_.string() + "' does not export '" + name + "'");
        }
    }
    {
        std::lock_guard lock(g_initialize_mutex);
        ++g_images[handle_].holders;
    }
    initialize_ = function<quench_initialize_fn>(QUENCH_SYM_INITIALIZE);
    debug_query_ = function<quench_debug_query_fn>(QUENCH_SYM_DEBUG_QUERY);
    tight_rect_entry_ = function<quench_tight_rect_entry_fn>(QUENCH_SYM_TIGHT_RECT_ENTRY);
    blit_entry_ = function<quench_blit_fn>(QUENCH_SYM_BLIT_ENTRY);
}

Library::~Library() {
    if (handle_ == nullptr) return;
    std::lock_guard lock(g_initialize_mutex);
    // The last holder's dlclose may unmap the image; a later dlopen starts afresh.
    if (--g_images[handle_].holders == 0) g_images.erase(handle_);
    dlclose(handle_);
}

void* Library::find_symbol(const char* name) const noexcept { return dlsym(handle_, name); }

void* Library::symbol(const char* name) const {
    void* address = find_symbol(name);
    if (address == nullptr)
        throw LoadError("the quench library '" + path_.string() + "' does not export '" + name + "'");
    return address;
}

void Library::initialize(const HostServices& services) {
    std::lock_guard lock(g_initialize_mutex);
    Image& image = g_images[handle_];
    if (!image.initialized || !same(image.services, services)) {
        g_resolving = &services;
        initialize_(&resolve);
        g_resolving = nullptr;
        image.initialized = true;
        image.services = services;
    }
    initialized_ = true;
}

// The entry points call through the service slots without testing them, so an
// uninitialised library would jump through a null address.
quench_tight_rect_entry_fn Library::tight_rect_entry() const {
    if (!initialized_) throw LoadError("the quench library '" + path_.string() + "' was used before initialize()");
    return tight_rect_entry_;
}

quench_blit_fn Library::blit_entry() const {
    if (!initialized_) throw LoadError("the quench library '" + path_.string() + "' was used before initialize()");
    return blit_entry_;
}

int64_t Library::debug_query(int32_t moduleNumber, int32_t queryKind) const {
    return debug_query_(moduleNumber, queryKind);
}

}  // namespace quench
