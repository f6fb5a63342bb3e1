// A plain reference model of the text formatter, written for the tests.
//
// It builds the whole text of a call as a std::string (integers through
// snprintf, the general form by string slicing) and then cuts it to the room
// left in the destination: every writer's output must be that prefix.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quench::model {

struct Opts {
    unsigned kind;
    int alignment;
    unsigned precision;
    bool lowercase;
};

inline Opts Unpack(int32_t raw) {
    const auto u = static_cast<uint32_t>(raw);
    return {u & 0xFF, static_cast<int8_t>((u >> 8) & 0xFF), (u >> 16) & 0xFF, ((u >> 24) & 0xFF) != 0};
}

// Spaces before (alignment > 0) or after (< 0) up to |alignment| characters.
inline std::string Field(const std::string& content, int alignment) {
    const long long width = alignment < 0 ? -static_cast<long long>(alignment) : alignment;
    const long long missing = width - static_cast<long long>(content.size());
    if (missing <= 0) return content;
    const std::string spaces(static_cast<size_t>(missing), ' ');
    return alignment > 0 ? spaces + content : content + spaces;
}

template <typename... A>
std::string Printf(const char* format, A... args) {
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// What a writer leaves behind: the written prefix of `full`, and the final index.
struct Cut {
    std::string written;
    int32_t destIndex;
};

inline Cut CutTo(const std::string& full, int32_t destIndex, int32_t destLength) {
    if (destIndex >= destLength) return {"", destIndex};
    const size_t room = static_cast<size_t>(destLength - destIndex);
    const std::string written = full.substr(0, std::min(room, full.size()));
    return {written, destIndex + static_cast<int32_t>(written.size())};
}

// Format for a byte string. An empty text has no trailing spaces.
inline std::string BytesText(const std::string& src, int32_t raw) {
    const Opts o = Unpack(raw);
    if (src.empty()) return o.alignment > 0 ? std::string(static_cast<size_t>(o.alignment), ' ') : "";
    return Field(src, o.alignment);
}

// A NumberBuffer as plain data.
struct Record {
    std::string digits;
    bool isFloat = false;
    int scale = 0;
    bool negative = false;
};

// Significant-digit rounding: an Integer rounds half up on the first cut
// digit, a Float is cut; trailing zeros are dropped, and nothing left means scale 0.
inline Record Round(Record r, int keep) {
    if (keep < 0) {
        r.digits.clear();
    } else if (r.digits.size() > static_cast<size_t>(keep)) {
        const char firstCut = r.digits[static_cast<size_t>(keep)];
        r.digits.resize(static_cast<size_t>(keep));
        if (!r.isFloat && firstCut >= '5') {
            // Add one to the kept digits as a decimal number.
            size_t i = r.digits.size();
            while (i > 0 && r.digits[i - 1] == '9') r.digits[--i] = '0';
            if (i > 0) {
                ++r.digits[i - 1];
            } else {
                r.digits = "1";  // all nines (or none kept): one more integer position
                r.scale = static_cast<int>(static_cast<unsigned>(r.scale) + 1u);  // wraps, as the library's does
            }
        }
    }
    while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
    if (r.digits.empty()) r.scale = 0;
    return r;
}

// The general form of an already rounded record, without field padding.
inline std::string GeneralText(const Record& r, int nMaxDigits, char expChar) {
    const bool scientific = r.scale > nMaxDigits || r.scale < -3;
    const std::string& d = r.digits;
    std::string whole, fraction;
    if (scientific) {
        whole = d.empty() ? "0" : d.substr(0, 1);
        fraction = d.empty() ? "" : d.substr(1);
    } else if (r.scale > 0) {
        const auto positions = static_cast<size_t>(r.scale);
        whole = d.size() >= positions ? d.substr(0, positions) : d + std::string(positions - d.size(), '0');
        fraction = d.size() > positions ? d.substr(positions) : "";
    } else {
        whole = "0";
        fraction = std::string(static_cast<size_t>(-r.scale), '0') + d;
    }
    std::string text = (r.negative ? "-" : "") + whole;
    if (!fraction.empty()) text += "." + fraction;
    if (scientific) text += expChar + Printf("%+.2lld", static_cast<long long>(r.scale) - 1);
    return text;
}

// A fixed-notation record whose scale asks for more zeros than any destination
// holds (scale may be anything up to INT32_MAX): its whole text is the sign,
// the digits and zeros up to the point, too long to build as a string.
inline bool LongZeroRun(const Record& r, int nMaxDigits) {
    constexpr int kLong = 4096;  // longer than any destination or field width
    return r.scale <= nMaxDigits && r.scale > kLong && static_cast<size_t>(r.scale) >= r.digits.size();
}

// The first `room` bytes of GeneralText.
inline std::string GeneralPrefix(const Record& r, int nMaxDigits, char expChar, size_t room) {
    if (!LongZeroRun(r, nMaxDigits)) return GeneralText(r, nMaxDigits, expChar).substr(0, room);
    const std::string text = (r.negative ? "-" : "") + r.digits;
    return (text + std::string(std::min(room, static_cast<size_t>(r.scale) - r.digits.size()), '0')).substr(0, room);
}

// The uncut length of GeneralText, as GetLengthForFormatGeneral gives it:
// saturated at INT32_MAX, so that a field around it never asks for spaces.
inline int32_t LengthForFormatGeneral(const Record& r, int nMaxDigits) {
    const long long length = LongZeroRun(r, nMaxDigits)
                                 ? (r.negative ? 1ll : 0ll) + r.scale
                                 : static_cast<long long>(GeneralText(r, nMaxDigits, 'E').size());
    return static_cast<int32_t>(std::min<long long>(length, INT32_MAX));
}

// FormatNumber: returns the whole text and leaves `r` as the library must leave its record.
inline std::string NumberText(Record& r, int nMaxDigits, int32_t raw) {
    const Opts o = Unpack(raw);
    unsigned kind = o.kind;
    if (!r.isFloat && kind == 0 && o.precision == 0) kind = 1;
    if (kind >= 1 && kind <= 3) {
        const bool plus = kind == 2;
        const size_t zeros = o.precision > r.digits.size() ? o.precision - r.digits.size() : 0;
        const std::string sign = r.negative ? "-" : plus ? "+" : "";
        return Field(sign + std::string(zeros, '0') + r.digits, o.alignment);
    }
    const int n = nMaxDigits < 1 ? static_cast<int>(r.digits.size()) : nMaxDigits;
    r = Round(r, n);
    return Field(GeneralText(r, n, o.lowercase ? 'e' : 'E'), o.alignment);
}

// FormatNumber cut to `room` bytes, for records of any scale and any
// nMaxDigits; leaves `r` as NumberText does.
inline std::string NumberPrefix(Record& r, int nMaxDigits, int32_t raw, size_t room) {
    const Opts o = Unpack(raw);
    const bool general = (o.kind == 0 && (r.isFloat || o.precision != 0)) || o.kind > 3;
    const int n = nMaxDigits < 1 ? static_cast<int>(r.digits.size()) : nMaxDigits;
    if (general && LongZeroRun(Round(r, n), n)) {
        r = Round(r, n);
        return GeneralPrefix(r, n, 'E', room);  // wider than any field: no spaces
    }
    return NumberText(r, nMaxDigits, raw).substr(0, room);
}

inline Record IntegerRecord(unsigned long long magnitude, bool negative) {
    const std::string digits = std::to_string(magnitude);
    return {digits, false, static_cast<int>(digits.size()), negative};
}

inline unsigned long long Magnitude(long long v) {
    return v < 0 ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
}

// GetLengthIntegerToString: decimal digits of the magnitude, at least minDigits.
inline int32_t LengthIntegerToString(long long value, int32_t minDigits) {
    return std::max(static_cast<int32_t>(std::to_string(Magnitude(value)).size()), minDigits);
}

// Hexadecimal digits of a magnitude, at least `precision` of them.
inline std::string Hex(unsigned long long magnitude, unsigned precision, bool lowercase) {
    return Printf(lowercase ? "%.*llx" : "%.*llX", static_cast<int>(std::max(precision, 1u)), magnitude);
}

inline std::string SignedText(long long v, int32_t raw) {
    const Opts o = Unpack(raw);
    const int digits = static_cast<int>(std::max(o.precision, 1u));
    switch (o.kind == 0 && o.precision == 0 ? 1 : o.kind) {
    case 1: return Field(Printf("%.*lld", digits, v), o.alignment);
    case 2: return Field(Printf("%+.*lld", digits, v), o.alignment);
    case 3: return Field((v < 0 ? "-" : "") + Hex(Magnitude(v), o.precision, o.lowercase), o.alignment);
    default: {
        Record r = IntegerRecord(Magnitude(v), v < 0);
        return NumberText(r, static_cast<int>(o.precision), raw);
    }
    }
}

inline std::string UnsignedText(unsigned long long v, int32_t raw) {
    const Opts o = Unpack(raw);
    const int digits = static_cast<int>(std::max(o.precision, 1u));
    switch (o.kind == 0 && o.precision == 0 ? 1 : o.kind) {
    case 1: return Field(Printf("%.*llu", digits, v), o.alignment);
    case 2: return Field("+" + Printf("%.*llu", digits, v), o.alignment);
    case 3: return Field(Hex(v, o.precision, o.lowercase), o.alignment);
    default: {
        Record r = IntegerRecord(v, false);
        return NumberText(r, static_cast<int>(o.precision), raw);
    }
    }
}

// Format for a 32-bit value: hexadecimal takes the bit pattern as unsigned.
inline std::string Int32Text(int32_t v, int32_t raw) {
    if (Unpack(raw).kind == 3) return UnsignedText(static_cast<uint32_t>(v), raw);
    return SignedText(v, raw);
}

// AlignLeft / AlignRight: the spaces a field asks for (never negative).
inline long long LeftSpaces(int32_t width, int32_t contentLength) {
    if (width <= 0) return 0;
    return std::max(0ll, static_cast<long long>(width) - contentLength);
}
inline long long RightSpaces(int32_t width, int32_t contentLength) {
    if (width >= 0 || width == INT32_MIN) return 0;  // the 32-bit negation of INT32_MIN is negative
    return LeftSpaces(-width, contentLength);
}

}  // namespace quench::model
