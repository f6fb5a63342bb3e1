// A plain model of the text formatter, written apart from the library: every
// writer's whole text as a string (as if the destination had room enough),
// from which a cut destination must hold the first bytes. Numbers go through
// the C library's conversions and string arithmetic, not digit loops.
#pragma once

#include <quench/abi.h>

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quench::fuzz::model {

// Texts are built up to a cap: a field or a run of zeros may ask for more
// characters than any destination holds, and only the first `cap` matter.
class Text {
public:
    explicit Text(int64_t cap) : cap_(cap) {}
    void put(const std::string& s) {
        if (static_cast<int64_t>(text_.size()) < cap_)
            text_.append(s, 0, static_cast<size_t>(std::min<int64_t>(cap_ - static_cast<int64_t>(text_.size()), static_cast<int64_t>(s.size()))));
        length_ += static_cast<int64_t>(s.size());
    }
    void repeat(char c, int64_t n) {
        if (n <= 0) return;
        const int64_t room = cap_ - static_cast<int64_t>(text_.size());
        if (room > 0) text_.append(static_cast<size_t>(std::min(room, n)), c);
        length_ += n;
    }
    const std::string& str() const { return text_; }
    int64_t length() const { return length_; }  // uncut

private:
    int64_t cap_;
    int64_t length_ = 0;
    std::string text_;
};

inline FormatOptions Unpack(int32_t raw) {
    const auto u = static_cast<uint32_t>(raw);
    return FormatOptions{static_cast<uint8_t>(u), static_cast<int8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
                         static_cast<uint8_t>(u >> 24)};
}

// Spaces before a field of `width` around content of `length`; true unless
// the cap (the room) ran out before the last one.
inline int64_t LeadingSpaces(int64_t width, int64_t length) { return width > length ? width - length : 0; }
inline int64_t TrailingSpaces(int32_t width, int64_t length) {
    // The negation wraps in 32 bits: INT32_MIN asks for nothing.
    if (width >= 0 || width == INT32_MIN) return 0;
    return LeadingSpaces(-static_cast<int64_t>(width), length);
}

// A field: spaces before when alignment > 0, the content, spaces after when < 0.
// When the leading spaces fill the room, nothing else is written: the cap
// does that by itself, since content comes after them.
inline void Field(Text& out, int32_t alignment, const std::string& content, int64_t contentLength) {
    if (alignment > 0) out.repeat(' ', LeadingSpaces(alignment, contentLength));
    out.put(content);
    out.repeat(' ', TrailingSpaces(alignment, contentLength));
}

// Format of a byte string: no trailing spaces when nothing of the text is copied.
inline std::string FormatBytes(const std::string& src, int32_t raw, int64_t room) {
    const int32_t alignment = Unpack(raw).alignment;
    Text out(room);
    const int64_t srcLength = static_cast<int64_t>(src.size());
    if (alignment > 0) out.repeat(' ', LeadingSpaces(alignment, srcLength));
    if (static_cast<int64_t>(out.str().size()) >= room || srcLength == 0) return out.str();
    out.put(src);
    out.repeat(' ', TrailingSpaces(alignment, srcLength));
    return out.str();
}

// An integer as digits of its magnitude in base 10 or 16.
struct Digits {
    std::string digits;
    bool negative = false;
};

inline Digits SignedDigits(int64_t value, bool hex, bool uppercase) {
    const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    char text[32];
    std::snprintf(text, sizeof text, hex ? (uppercase ? "%" PRIX64 : "%" PRIx64) : "%" PRIu64, magnitude);
    return Digits{text, value < 0};
}
inline Digits UnsignedDigits(uint64_t value, bool hex, bool uppercase) {
    char text[32];
    std::snprintf(text, sizeof text, hex ? (uppercase ? "%" PRIX64 : "%" PRIx64) : "%" PRIu64, value);
    return Digits{text, false};
}

// A NumberBuffer's meaning: digit string, kind, scale, sign.
struct Number {
    std::string digits;
    int32_t kind = QUENCH_NUMBER_INTEGER;
    int32_t scale = 0;
    bool negative = false;
};

// Significant-digit rounding: an Integer rounds half up by adding one at the
// last kept digit, a Float is cut; then trailing zeros go, and an empty
// string has scale 0. Keeping no digit of an Integer whose first digit is 5 or
// more rounds it up to the next power of ten.
inline Number Round(Number n, int32_t keep) {
    if (keep == 0 && n.kind == QUENCH_NUMBER_INTEGER && !n.digits.empty() &&
        static_cast<unsigned char>(n.digits[0]) >= '5') {
        n.digits = "1";
        n.scale = static_cast<int32_t>(static_cast<uint32_t>(n.scale) + 1u);
        return n;
    }
    if (keep <= 0) {
        n.digits.clear();
    } else if (n.digits.size() > static_cast<size_t>(keep)) {
        const bool up = n.kind == QUENCH_NUMBER_INTEGER && static_cast<unsigned char>(n.digits[keep]) >= '5';
        n.digits.resize(static_cast<size_t>(keep));
        if (up) {
            // Decimal increment with carry; a carry out of the first digit adds one to the scale.
            int64_t i = keep - 1;
            while (i >= 0 && n.digits[i] == '9') n.digits[i--] = '0';
            if (i >= 0) {
                ++n.digits[i];
            } else {
                n.digits.insert(n.digits.begin(), '1');
                n.digits.pop_back();
                n.scale = static_cast<int32_t>(static_cast<uint32_t>(n.scale) + 1u);
            }
        }
    }
    while (!n.digits.empty() && n.digits.back() == '0') n.digits.pop_back();
    if (n.digits.empty()) n.scale = 0;
    return n;
}

inline bool Scientific(int32_t scale, int32_t nMaxDigits) { return scale > nMaxDigits || scale < -3; }

// The exponent as the library writes it: sign always, at least two digits.
inline std::string Exponent(int64_t e) {
    const Digits d = SignedDigits(e, false, true);
    return std::string(e < 0 ? "-" : "+") + (d.digits.size() < 2 ? "0" : "") + d.digits;
}

// FormatGeneral's whole text for a record (decimal digits only).
inline void General(Text& out, const Number& n, int32_t nMaxDigits, char expChar) {
    if (n.negative) out.put("-");
    if (Scientific(n.scale, nMaxDigits)) {
        out.put(n.digits.empty() ? "0" : n.digits.substr(0, 1));
        if (n.digits.size() > 1) out.put("." + n.digits.substr(1));
        out.put(std::string(1, expChar) + Exponent(static_cast<int64_t>(n.scale) - 1));
    } else if (n.scale > 0) {
        // Integer positions: the digits, then zeros up to the point; the rest is the fraction.
        const size_t whole = std::min(n.digits.size(), static_cast<size_t>(n.scale));
        out.put(n.digits.substr(0, whole));
        out.repeat('0', static_cast<int64_t>(n.scale) - static_cast<int64_t>(whole));
        if (n.digits.size() > whole) out.put("." + n.digits.substr(whole));
    } else {
        out.put("0");
        if (!n.digits.empty() || n.scale < 0) {
            out.put(".");
            out.repeat('0', -static_cast<int64_t>(n.scale));
            out.put(n.digits);
        }
    }
}

// FormatNumber: the decimal path for the kinds 1 to 3 (and an Integer with
// General and no precision), the general path otherwise. `rounded` receives
// the record as the general path leaves it.
inline std::string FormatNumber(const Number& number, int32_t nMaxDigits, FormatOptions o, int64_t room,
                                Number* rounded = nullptr) {
    Text out(room);
    uint8_t kind = o.kind;
    if (number.kind == QUENCH_NUMBER_INTEGER && kind == QUENCH_FORMAT_GENERAL && o.precision == 0)
        kind = QUENCH_FORMAT_DECIMAL;
    if (rounded) *rounded = number;
    if (kind >= QUENCH_FORMAT_DECIMAL && kind <= QUENCH_FORMAT_HEXADECIMAL) {
        const bool plus = kind == QUENCH_FORMAT_DECIMAL_FORCE_SIGN;
        std::string content = number.negative ? "-" : plus ? "+" : "";
        if (o.precision > number.digits.size()) content.append(o.precision - number.digits.size(), '0');
        content += number.digits;
        Field(out, o.alignment, content, static_cast<int64_t>(content.size()));
        return out.str();
    }
    const int32_t n = nMaxDigits < 1 ? static_cast<int32_t>(number.digits.size()) : nMaxDigits;
    const Number r = Round(number, n);
    if (rounded) *rounded = r;
    // The uncut length first (a separate pass with no cap), then the field.
    Text measure(0);
    General(measure, r, n, 'E');
    const int64_t length = std::min<int64_t>(measure.length(), INT32_MAX);
    if (o.alignment > 0) out.repeat(' ', LeadingSpaces(o.alignment, length));
    General(out, r, n, o.lowercase == 0 ? 'E' : 'e');
    out.repeat(' ', TrailingSpaces(o.alignment, length));
    return out.str();
}

inline Number IntegerNumber(const Digits& d) {
    return Number{d.digits, QUENCH_NUMBER_INTEGER, static_cast<int32_t>(d.digits.size()), d.negative};
}

// ConvertIntegerToString, ConvertUnsignedIntegerToString and Format of a 32-bit value.
inline std::string ConvertInteger(int64_t value, FormatOptions o, int64_t room) {
    return FormatNumber(IntegerNumber(SignedDigits(value, o.kind == QUENCH_FORMAT_HEXADECIMAL, o.lowercase == 0)),
                        o.precision, o, room);
}
inline std::string ConvertUnsigned(uint64_t value, FormatOptions o, int64_t room) {
    return FormatNumber(IntegerNumber(UnsignedDigits(value, o.kind == QUENCH_FORMAT_HEXADECIMAL, o.lowercase == 0)),
                        o.precision, o, room);
}
inline std::string FormatInt32(int32_t value, int32_t raw, int64_t room) {
    const FormatOptions o = Unpack(raw);
    if (o.kind == QUENCH_FORMAT_HEXADECIMAL) return ConvertUnsigned(static_cast<uint32_t>(value), o, room);
    return ConvertInteger(value, o, room);
}

inline int32_t LengthInteger(int64_t value, int32_t minDigits) {
    const int32_t digits = static_cast<int32_t>(SignedDigits(value, false, true).digits.size());
    return std::max(digits, minDigits);
}

inline int32_t LengthGeneral(const Number& n, int32_t nMaxDigits) {
    Text measure(0);
    General(measure, n, nMaxDigits, 'E');
    return static_cast<int32_t>(std::min<int64_t>(measure.length(), INT32_MAX));
}

}  // namespace quench::fuzz::model
