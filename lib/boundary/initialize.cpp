// quench.initialize and the per-module initialisers.
#include <quench/abi.h>

#include "boundary/exports.h"
#include "boundary/host_services.h"
#include "boundary/strings.h"

extern "C" {

// The slots start null and stay so until an externals initialiser has run, so nothing may call
// through one before then. A void pointer carries no signature, so a caller must cast the slot to
// the service's exact function type.
QUENCH_INTERNAL void* quench_slot_abort = nullptr;
QUENCH_INTERNAL void* quench_slot_get_work_stealing_range = nullptr;
QUENCH_INTERNAL void* quench_slot_patch_buffer_min_max_ranges = nullptr;
QUENCH_INTERNAL void* quench_slot_check_read = nullptr;
QUENCH_INTERNAL void* quench_slot_check_write = nullptr;

// Each resolver result goes into its slot as soon as it returns, unchecked.
QUENCH_INTERNAL void quench_initialize_externals_1(quench_resolver_fn resolver) {
    // The resolver is called straight away, so it must not be null. The key is a NUL-terminated
    // name from strings.cpp, and changing that text changes which service is asked for.
    quench_slot_abort = resolver(quench_str_service_abort);
    quench_slot_get_work_stealing_range = resolver(quench_str_service_get_work_stealing_range);
    quench_slot_patch_buffer_min_max_ranges = resolver(quench_str_service_patch_buffer_min_max_ranges);
    quench_slot_check_read = resolver(quench_str_service_check_read);
    quench_slot_check_write = resolver(quench_str_service_check_write);
}

// The blit's module shares the abort slot; its store comes last and wins.
QUENCH_INTERNAL void quench_initialize_externals_2(quench_resolver_fn resolver) {
    // Run on its own, this fills the abort slot and leaves the other four as they were.
    quench_slot_abort = resolver(quench_str_service_abort);
}

// Neither module has static data to set up.
QUENCH_INTERNAL void quench_initialize_statics_1() {}
// The empty body has to stay defined, because an export below refers to it by name.
QUENCH_INTERNAL void quench_initialize_statics_2() {}

// Every module's services are resolved before any module's statics run.
QUENCH_INTERNAL void quench_initialize(quench_resolver_fn resolver) {
    // One full run calls the resolver six times, five here and once in the next call. The abort
    // name is asked for twice, so the resolver must accept a repeated name, and if the two answers
    // differ the second one stays in the slot.
    quench_initialize_externals_1(resolver);
    quench_initialize_externals_2(resolver);
    quench_initialize_statics_1();
    quench_initialize_statics_2();
}

}  // extern "C"

// The per-module steps are exported beside the combined one, so a host can also run them singly;
// it then has to keep the same order, externals before statics.
QUENCH_EXPORT_GLOBAL(void, quench_initialize_export, (quench_resolver_fn), QUENCH_SYM_INITIALIZE, quench_initialize);
QUENCH_EXPORT_GLOBAL(void, quench_initialize_externals_1_export, (quench_resolver_fn),
                     QUENCH_SYM_INITIALIZE_EXTERNALS_1, quench_initialize_externals_1);
QUENCH_EXPORT_GLOBAL(void, quench_initialize_externals_2_export, (quench_resolver_fn),
                     QUENCH_SYM_INITIALIZE_EXTERNALS_2, quench_initialize_externals_2);
QUENCH_EXPORT_GLOBAL(void, quench_initialize_statics_1_export, (), QUENCH_SYM_INITIALIZE_STATICS_1,
                     quench_initialize_statics_1);
QUENCH_EXPORT_GLOBAL(void, quench_initialize_statics_2_export, (), QUENCH_SYM_INITIALIZE_STATICS_2,
                     quench_initialize_statics_2);

// These exports name the slot variables themselves, not the services they point to, so a reader
// must load the pointer from the symbol before calling it.
QUENCH_EXPORT_DATA(void*, quench_slot_abort_export, QUENCH_SYM_SLOT_ABORT, quench_slot_abort);
QUENCH_EXPORT_DATA(void*, quench_slot_get_work_stealing_range_export, QUENCH_SYM_SLOT_GET_WORK_STEALING_RANGE,
                   quench_slot_get_work_stealing_range);
QUENCH_EXPORT_DATA(void*, quench_slot_patch_buffer_min_max_ranges_export, QUENCH_SYM_SLOT_PATCH_BUFFER_MIN_MAX_RANGES,
                   quench_slot_patch_buffer_min_max_ranges);
QUENCH_EXPORT_DATA(void*, quench_slot_check_read_export, QUENCH_SYM_SLOT_CHECK_READ, quench_slot_check_read);
QUENCH_EXPORT_DATA(void*, quench_slot_check_write_export, QUENCH_SYM_SLOT_CHECK_WRITE, quench_slot_check_write);
