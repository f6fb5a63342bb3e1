// Shared pieces of the fuzz targets: a reader that turns the fuzzer's bytes
// into arguments, and the failure report.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>

namespace quench::fuzz {

// Takes values off the front of the input; past its end every value is 0, so
// any input, however short, is a complete test case.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T take() {
        static_assert(std::is_trivially_copyable_v<T>);
        unsigned char bytes[sizeof(T)] = {};
        const size_t n = size_ < sizeof(T) ? size_ : sizeof(T);
        if (n > 0) std::memcpy(bytes, data_, n);
        data_ += n;
        size_ -= n;
        T value;
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }
    // A value in [lo, hi], spread evenly enough for a fuzzer to steer.
    int64_t in_range(int64_t lo, int64_t hi) {
        const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
        const uint64_t raw = span <= 0x100 ? take<uint8_t>() : span <= 0x10000 ? take<uint16_t>() : take<uint32_t>();
        return lo + static_cast<int64_t>(span == 0 ? raw : raw % span);
    }
    // Up to `max` bytes (fewer when the input ends).
    std::string bytes(size_t count) {
        const size_t n = count < size_ ? count : size_;
        std::string out(reinterpret_cast<const char*>(data_), n);
        data_ += n;
        size_ -= n;
        return out;
    }
    size_t remaining() const { return size_; }

private:
    const uint8_t* data_;
    size_t size_;
};

// A byte string as a C++ literal that survives pasting.
inline std::string Literal(const std::string& bytes) {
    std::ostringstream out;
    out << '"';
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out << '\\' << c;
        } else if (c >= 0x20 && c < 0x7f) {
            out << c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x\"\"", c);
            out << hex;
        }
    }
    out << '"';
    return out.str();
}

// Prints what went wrong and a test case to paste, then aborts so the fuzzer
// keeps the input.
[[noreturn]] inline void Fail(const std::string& what, const std::string& testCase) {
    std::fprintf(stderr, "\n==== fuzz property violated: %s\n---- pasteable test case ----\n%s\n----\n", what.c_str(),
                 testCase.c_str());
    std::fflush(stderr);
    std::abort();
}

}  // namespace quench::fuzz
