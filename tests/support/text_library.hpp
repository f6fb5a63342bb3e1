// The text routines of the real shared object, loaded once per process, and a
// small harness that runs a writer on a canary-filled buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "quench/runtime.hpp"

namespace quench::test {

struct TextLibrary {
    quench::Library library{QUENCH_LIBRARY_PATH};
    quench_format_bytes_fn format_bytes = library.function<quench_format_bytes_fn>(QUENCH_SYM_FORMAT_BYTES);
    quench_format_int32_fn format_int32 = library.function<quench_format_int32_fn>(QUENCH_SYM_FORMAT_INT32);
    quench_convert_integer_fn convert_integer =
        library.function<quench_convert_integer_fn>(QUENCH_SYM_CONVERT_INTEGER);
    quench_convert_unsigned_fn convert_unsigned =
        library.function<quench_convert_unsigned_fn>(QUENCH_SYM_CONVERT_UNSIGNED);
    quench_format_number_fn format_number = library.function<quench_format_number_fn>(QUENCH_SYM_FORMAT_NUMBER);
    quench_format_general_fn format_general = library.function<quench_format_general_fn>(QUENCH_SYM_FORMAT_GENERAL);
    quench_round_number_fn round_number = library.function<quench_round_number_fn>(QUENCH_SYM_ROUND_NUMBER);
    quench_length_format_general_fn length_format_general =
        library.function<quench_length_format_general_fn>(QUENCH_SYM_LENGTH_FORMAT_GENERAL);
    quench_length_integer_fn length_integer = library.function<quench_length_integer_fn>(QUENCH_SYM_LENGTH_INTEGER);
    quench_align_fn align_left = library.function<quench_align_fn>(QUENCH_SYM_ALIGN_LEFT);
    quench_align_fn align_right = library.function<quench_align_fn>(QUENCH_SYM_ALIGN_RIGHT);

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
        : bytes_(static_cast<size_t>(destLength) + 2 * kGuard, kCanary), length_(destLength), index_(start),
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
