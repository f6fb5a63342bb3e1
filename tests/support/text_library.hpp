// The text routines of the real shared object, loaded once per process, and a
// small harness that runs a writer on a canary-filled buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quench/runtime.hpp"
#include "support/text_routines.hpp"

namespace quench::test {

struct TextLibrary : LibraryWithTextRoutines {
    TextLibrary() : LibraryWithTextRoutines(QUENCH_LIBRARY_PATH) {}

    // Initialised with the runtime's services (its abort service throws ManagedError).
    static TextLibrary& get() {
        static TextLibrary instance;
        instance.library.initialize();
        return instance;
    }
};

inline FormatOptions Options(uint8_t kind, int8_t alignment = 0, uint8_t precision = 0, uint8_t lowercase = 0) {
    return FormatOptions{kind, alignment, precision, lowercase};
}

inline int32_t Raw(FormatOptions o) {
    return static_cast<int32_t>(uint32_t{o.kind} | uint32_t{static_cast<uint8_t>(o.alignment)} << 8 |
                                uint32_t{o.precision} << 16 | uint32_t{o.lowercase} << 24);
}

inline FormatOptions FromRaw(int32_t raw) {
    const auto u = static_cast<uint32_t>(raw);
    return Options(static_cast<uint8_t>(u), static_cast<int8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                   static_cast<uint8_t>(u >> 24));
}

// A destination of `destLength` writable bytes with canaries around it. After a
// call, text() is what was written from `start` on, and intact() tells whether
// every byte outside [start, destIndex) still holds its canary.
class Destination {
public:
    static constexpr uint8_t kCanary = 0xA5;
    static constexpr int32_t kGuard = 16;

    explicit Destination(int32_t destLength = 200, int32_t start = 0)
        : bytes_(static_cast<size_t>(destLength) + 2 * kGuard, kCanary),
          length_(destLength),
          index_(start),
          start_(start) {}

    uint8_t* dest() { return bytes_.data() + kGuard; }
    int32_t* index() { return &index_; }
    int32_t length() const { return length_; }
    int32_t destIndex() const { return index_; }

    std::string text() const {
        if (index_ <= start_) return {};
        return std::string(reinterpret_cast<const char*>(bytes_.data()) + kGuard + start_,
                           static_cast<size_t>(index_ - start_));
    }
    bool intact() const {
        for (size_t i = 0; i < bytes_.size(); ++i) {
            const auto at = static_cast<int64_t>(i) - kGuard;
            if (at >= start_ && at < index_) continue;
            if (bytes_[i] != kCanary) return false;
        }
        return true;
    }

private:
    std::vector<uint8_t> bytes_;
    int32_t length_;
    int32_t index_;
    int32_t start_;
};

// A NumberBuffer over its own writable digit string (NUL included).
struct OwnedNumber {
    std::vector<uint8_t> storage;
    NumberBuffer record{};

    OwnedNumber(const std::string& digits, int32_t kind, int32_t scale, bool negative) {
        storage.assign(digits.begin(), digits.end());
        storage.push_back(0);
        record.digits = storage.data();
        record.numberKind = kind;
        record.digitCount = static_cast<int32_t>(digits.size());
        record.scale = scale;
        record.isNegative = negative;
    }
    OwnedNumber(const OwnedNumber&) = delete;
    OwnedNumber(OwnedNumber&&) = default;  // the vector keeps its bytes, so `digits` stays valid

    static OwnedNumber Integer(int64_t value) {
        const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        const std::string digits = std::to_string(magnitude);
        return OwnedNumber(digits, QUENCH_NUMBER_INTEGER, static_cast<int32_t>(digits.size()), value < 0);
    }
    std::string digits() const { return reinterpret_cast<const char*>(record.digits); }
};

}  // namespace quench::test
