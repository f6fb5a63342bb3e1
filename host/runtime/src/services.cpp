// The runtime's own host services. (Placeholder: only abort is real so far.)
#include "quench/runtime.hpp"

namespace quench {

namespace {

[[noreturn]] void abort_service(const char* exceptionTypeName, const char* message) {
    throw ManagedError(exceptionTypeName, message);
}

}  // namespace

HostServices HostServices::defaults() {
    HostServices services;
    services.abort = &abort_service;
    return services;
}

}  // namespace quench
