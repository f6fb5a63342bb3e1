// The library's text routines against the reference model of
// support/text_model.hpp, over random values, options (every kind 0..255),
// destination lengths and start positions. The destination ends at a guard
// page, and every byte around the written range must keep its canary.
//
// QUENCH_TEXT_ITERATIONS (default 20000 per routine) and QUENCH_TEXT_SEED
// (default fixed) make longer or different runs; a failure prints the call.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/guarded_buffer.hpp"
#include "support/text_library.hpp"
#include "support/text_model.hpp"

namespace {

using quench::test::FromRaw;
using quench::test::GuardedBuffer;
using quench::test::TextLibrary;
namespace model = quench::model;

// Base 0 lets the variable be decimal, hexadecimal with 0x or octal with a leading 0. A variable
// that is set but empty counts as unset.
uint64_t EnvOr(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoull(value, nullptr, 0) : fallback;
}

// Each test repeats one cycle: draw the arguments and a Place, refill the buffer through Dest,
// call the library, then let Expect compare the whole buffer with the model's text cut by CutTo.
// Dest must come before the call and Expect before the next Dest, since all iterations share
// buffer_.
class TextDifferential : public ::testing::Test {
protected:
    // Larger than the longest destination (700), so at least 324 canary bytes lie in front of it
    // to catch writes before its start.
    static constexpr size_t kBufferSize = 1024;
    static constexpr uint8_t kCanary = 0xA5;
    static constexpr int kMaxReported = 8;

    void SetUp() override {
        seed_ = EnvOr("QUENCH_TEXT_SEED", 0x5EED7E47);
        iterations_ = static_cast<int>(EnvOr("QUENCH_TEXT_ITERATIONS", 20000));
        // Mixing in the test's name gives each test its own sequence, which stays the same when
        // tests are filtered or reordered. std::hash and the distributions depend on the standard
        // library, so a seed repeats a run only with the same one.
        rng_.seed(seed_ ^ std::hash<std::string>{}(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    }

    uint64_t Bits() { return rng_(); }
    // Both ends are included, so callers picking an array element must pass the last index, not
    // the size.
    int64_t Between(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng_); }
    bool Chance(int percent) { return Between(1, 100) <= percent; }

    // Decimal digit strings that carry and trim often: 9s, 0s and 5s are frequent.
    std::string Digits(size_t count, bool leadingNonZero) {
        static const char alphabet[] = "0123456789999900055";
        std::string digits;
        for (size_t i = 0; i < count; ++i) {
            // sizeof also counts the closing NUL: 20 for these 19 characters, so the last valid
            // index is 18.
            char c = alphabet[Between(0, sizeof alphabet - 2)];
            // The replacement is drawn from '1' to '9', so the string keeps its length and its
            // digit count is that of the number.
            if (i == 0 && leadingNonZero && c == '0') c = '1' + static_cast<char>(Between(0, 8));
            digits += c;
        }
        return digits;
    }

    // Mixes four sources because uniform 64-bit values alone would nearly all have 18 to 20
    // digits. An edge such as 12995 tests carrying: with precision 4 in the general form it rounds
    // to digits 13 at scale 5, written as 1.3E+04.
    int64_t Value() {
        static const int64_t edges[] = {
            0,    1,         -1,        9,         10,        -10,           15,        16, 99, -95, 999, 12345, 12995,
            1200, INT32_MIN, INT32_MAX, INT64_MIN, INT64_MAX, INT64_MIN + 1, 9999999999};
        switch (Between(0, 3)) {
        case 0: return edges[Between(0, std::size(edges) - 1)];
        case 1: {
            // A decimal string of random length, so every digit count shows up.
            const std::string d = Digits(static_cast<size_t>(Between(1, 18)), true);
            // At most 18 digits are drawn, so the number fits in int64_t and so does its negation.
            const int64_t v = std::stoll(d);
            return Chance(50) ? -v : v;
        }
        // The random shift varies the bit length, from the full 64 bits down to a single bit.
        case 2: return static_cast<int64_t>(Bits() >> Between(0, 63)) * (Chance(50) ? -1 : 1);
        default: return static_cast<int64_t>(Bits());
        }
    }

    // Alignment is often zero, small or at the limits of its signed byte, so fields both shorter
    // and longer than the text occur.
    int32_t Raw(uint8_t kind) {
        int8_t alignment;
        switch (Between(0, 4)) {
        case 0: alignment = 0; break;
        case 1: alignment = Chance(50) ? -128 : 127; break;
        case 2: alignment = static_cast<int8_t>(Bits()); break;
        default: alignment = static_cast<int8_t>(Between(-30, 30)); break;
        }
        // 0 to 22 straddles the 20 digits of the largest 64-bit value, giving both rounding and
        // zero padding; the full byte range reaches paddings up to 255.
        const uint8_t precision = Chance(20) ? static_cast<uint8_t>(Bits()) : static_cast<uint8_t>(Between(0, 22));
        // Any non-zero byte means lowercase to the model, so values other than 1 are tried too.
        const uint8_t lowercase = Chance(50) ? 0 : static_cast<uint8_t>(Chance(50) ? 1 : Bits());
        // The packed word must match model::Unpack, which reads 0x0104FB03 as kind 3, alignment
        // -5, precision 4, lowercase.
        return quench::test::Raw(quench::test::Options(kind, alignment, precision, lowercase));
    }

    // The cast wraps at 256, so iteration 259 offers kind 3 again. Kinds above 3 take the model's
    // general form.
    uint8_t Kind(int iteration) {
        // Every value 0..255 in turn, interleaved with the four named kinds.
        return Chance(50) ? static_cast<uint8_t>(iteration) : static_cast<uint8_t>(Between(0, 4));
    }

    // A start at or past destLength is a valid case: nothing may be written and the index must
    // come back unchanged.
    struct Place {
        int32_t destLength;
        int32_t start;
    };
    Place RandomPlace() {
        // The longest number text is 256 bytes, a sign and 255 padded digits, so a long
        // destination can hold it whole while a short one often cuts it.
        const int32_t destLength =
            Chance(25) ? static_cast<int32_t>(Between(300, 700)) : static_cast<int32_t>(Between(0, 70));
        // Reaches two past the end, to cover a full destination and an index already beyond it.
        const int32_t start = Chance(40) ? 0 : static_cast<int32_t>(Between(0, destLength + 2));
        return {destLength, start};
    }

    // The destination's byte 0 sits destLength bytes before the guard page.
    uint8_t* Dest(int32_t destLength) {
        // Refills everything, so bytes left by the previous iteration can't pass for output of
        // this one.
        buffer_.fill(kCanary);
        // With destLength 0 this points at the guard page itself, so even one written byte faults.
        return buffer_.data() + kBufferSize - static_cast<size_t>(destLength);
    }

    // The buffer must hold canaries except for `want.written` from `start`, and
    // the final index must be the model's.
    void Expect(const std::function<std::string()>& call, const Place& place, int32_t gotIndex,
                const model::Cut& want) {
        // For destLength 10 and start 3 this is 1017. It can exceed kBufferSize by up to 2 when
        // start is past the end, but then want.written is empty and no byte is looked up there.
        const size_t first = kBufferSize - static_cast<size_t>(place.destLength) + static_cast<size_t>(place.start);
        bool same = gotIndex == want.destIndex;
        for (size_t i = 0; same && i < kBufferSize; ++i) {
            const bool written = i >= first && i < first + want.written.size();
            const uint8_t expected = written ? static_cast<uint8_t>(want.written[i - first]) : kCanary;
            same = buffer_.data()[i] == expected;
        }
        if (same) return;
        // The count is shared with Report, so one test prints at most 8 failures of either sort.
        // The call's description is only built after this check, which spares passing iterations
        // the string work.
        if (++failures_ > kMaxReported) return;
        std::string got;
        // Only the message uses this text. It ends at the first canary value, so a genuine 0xA5
        // byte in the output shortens what is printed but not what was compared.
        for (size_t i = first; i < kBufferSize && buffer_.data()[i] != kCanary; ++i)
            got += static_cast<char>(buffer_.data()[i]);
        ADD_FAILURE() << call() << " destLength=" << place.destLength << " start=" << place.start << "\n  want \""
                      << want.written << "\" destIndex " << want.destIndex << "\n  got  \"" << got << "\" destIndex "
                      << gotIndex << "\n  (seed " << seed_ << ")";
    }

    void Report(const std::string& what) {
        if (++failures_ <= kMaxReported) ADD_FAILURE() << what << " (seed " << seed_ << ")";
    }

    static std::string Hex(int32_t raw) {
        char text[16];
        std::snprintf(text, sizeof text, "0x%08" PRIX32, static_cast<uint32_t>(raw));
        return text;
    }

    TextLibrary& lib_ = TextLibrary::get();
    GuardedBuffer buffer_{kBufferSize};
    std::mt19937_64 rng_;
    uint64_t seed_ = 0;
    int iterations_ = 0;
    int failures_ = 0;
};

TEST_F(TextDifferential, FormatBytes) {
    for (int i = 0; i < iterations_; ++i) {
        // Zero bytes may occur anywhere in the source: its length is passed separately, so they
        // are content and not an end mark.
        std::string src(static_cast<size_t>(Between(0, 40)), '\0');
        for (char& c : src) c = static_cast<char>(Chance(10) ? 0 : Between(0x20, 0xFF));
        // All 32 bits are random because the model's byte-string format reads nothing but the
        // alignment byte.
        const int32_t raw = static_cast<int32_t>(Bits());
        const Place place = RandomPlace();
        uint8_t* dest = Dest(place.destLength);
        int32_t index = place.start;
        lib_.format_bytes(dest, &index, place.destLength, reinterpret_cast<const uint8_t*>(src.data()),
                          static_cast<int32_t>(src.size()), raw);
        Expect([&] { return "format_bytes(srcLength=" + std::to_string(src.size()) + ", raw=" + Hex(raw) + ")"; },
               place, index, model::CutTo(model::BytesText(src, raw), place.start, place.destLength));
    }
}

TEST_F(TextDifferential, FormatInt32) {
    for (int i = 0; i < iterations_; ++i) {
        // The cast keeps the low 32 bits, so 64-bit edges become other values: INT64_MAX turns
        // into -1, for example. In hexadecimal that must print as FFFFFFFF.
        const auto value = static_cast<int32_t>(Chance(50) ? Value() : static_cast<int64_t>(Bits()));
        const int32_t raw = Raw(Kind(i));
        const Place place = RandomPlace();
        uint8_t* dest = Dest(place.destLength);
        int32_t index = place.start;
        lib_.format_int32(dest, &index, place.destLength, value, raw);
        Expect([&] { return "format_int32(value=" + std::to_string(value) + ", raw=" + Hex(raw) + ")"; }, place, index,
               model::CutTo(model::Int32Text(value, raw), place.start, place.destLength));
    }
}

TEST_F(TextDifferential, ConvertIntegerAndUnsigned) {
    for (int i = 0; i < iterations_; ++i) {
        const int64_t value = Value();
        const int32_t raw = Raw(Kind(i));
        const bool asUnsigned = Chance(50);
        const Place place = RandomPlace();
        uint8_t* dest = Dest(place.destLength);
        int32_t index = place.start;
        std::string full;
        if (asUnsigned) {
            // The same bits are read as unsigned, so -1 is passed as 18446744073709551615.
            lib_.convert_unsigned(dest, &index, place.destLength, static_cast<uint64_t>(value), FromRaw(raw));
            full = model::UnsignedText(static_cast<uint64_t>(value), raw);
        } else {
            // Unlike format_int32, hexadecimal here is a sign and a magnitude: the model writes -1
            // as "-1", not as a run of F digits.
            lib_.convert_integer(dest, &index, place.destLength, value, FromRaw(raw));
            full = model::SignedText(value, raw);
        }
        Expect(
            [&] {
                return std::string(asUnsigned ? "convert_unsigned(value=" + std::to_string(static_cast<uint64_t>(value))
                                              : "convert_integer(value=" + std::to_string(value)) +
                       ", raw=" + Hex(raw) + ")";
            },
            place, index, model::CutTo(full, place.start, place.destLength));
    }
}

// Random records as plain data; Integer ones as integer conversion builds them.
class RecordDifferential : public TextDifferential {
protected:
    // An Integer's scale equals its digit count, so the digits are a whole number. A Float may be
    // empty, start with zeros or have a scale from -8 to 30, which crosses both limits where the
    // general form turns scientific.
    model::Record RandomRecord() {
        model::Record r;
        r.isFloat = Chance(50);
        if (r.isFloat) {
            r.digits = Digits(static_cast<size_t>(Between(0, 22)), false);
            r.scale = static_cast<int>(Between(-8, 30));
            r.negative = Chance(50);
        } else {
            r.digits = Chance(5) ? "0" : Digits(static_cast<size_t>(Between(1, 20)), true);
            r.scale = static_cast<int>(r.digits.size());
            // Zero is never negative, as no integer conversion yields a negative zero.
            r.negative = r.digits != "0" && Chance(50);
        }
        return r;
    }

    // The record's bytes with a canary tail, so writes past the old NUL show.
    struct Storage {
        std::vector<uint8_t> bytes;
        NumberBuffer record{};
        size_t oldLength = 0;

        // The vector is filled completely before its address is taken, since growing could move
        // the bytes. The record points into this object's own vector, so a copied Storage would
        // still refer to the original's digits.
        explicit Storage(const model::Record& r) : bytes(r.digits.begin(), r.digits.end()), oldLength(r.digits.size()) {
            bytes.push_back(0);
            bytes.insert(bytes.end(), 8, kCanary);
            record.digits = bytes.data();
            record.numberKind = r.isFloat ? QUENCH_NUMBER_FLOAT : QUENCH_NUMBER_INTEGER;
            record.digitCount = static_cast<int32_t>(r.digits.size());
            record.scale = r.scale;
            record.isNegative = r.negative;
        }
    };

    static std::string Describe(const model::Record& r) {
        return std::string("{\"") + r.digits + "\", " + (r.isFloat ? "Float" : "Integer") +
               ", scale=" + std::to_string(r.scale) + (r.negative ? ", negative" : "") + "}";
    }

    // After rounding: the model's digits, count and scale, the same kind and
    // sign, and nothing written after the old NUL.
    void ExpectRecord(const std::string& call, const Storage& s, const model::Record& want, bool wantFloat) {
        // Reading up to the NUL checks the terminator apart from digitCount, so both must agree
        // with the model.
        const std::string digits(reinterpret_cast<const char*>(s.record.digits));
        bool tailIntact = true;
        // Starts after the old NUL because rounding never lengthens the digits: "999" kept to 2
        // becomes "1" with scale 4.
        for (size_t i = s.oldLength + 1; i < s.bytes.size(); ++i) tailIntact &= s.bytes[i] == kCanary;
        if (digits == want.digits && s.record.digitCount == static_cast<int32_t>(want.digits.size()) &&
            s.record.scale == want.scale && s.record.isNegative == want.negative &&
            s.record.numberKind == (wantFloat ? QUENCH_NUMBER_FLOAT : QUENCH_NUMBER_INTEGER) && tailIntact)
            return;
        Report(call + ": record became {\"" + digits + "\", count " + std::to_string(s.record.digitCount) + ", scale " +
               std::to_string(s.record.scale) + (tailIntact ? "" : ", tail overwritten") + "}, want " + Describe(want));
    }

    // Values below 1 make NumberText use the record's own digit count, so no digit is cut and only
    // trailing zeros go.
    int32_t MaxDigits() { return static_cast<int32_t>(Chance(10) ? Between(-3, 0) : Between(1, 25)); }
};

TEST_F(RecordDifferential, FormatNumberWritesAndRoundsLikeTheModel) {
    for (int i = 0; i < iterations_; ++i) {
        model::Record want = RandomRecord();
        const model::Record original = want;
        Storage s(want);
        const int32_t nMaxDigits = MaxDigits();
        const int32_t raw = Raw(Kind(i));
        const Place place = RandomPlace();
        uint8_t* dest = Dest(place.destLength);
        int32_t index = place.start;
        lib_.format_number(dest, &index, place.destLength, &s.record, nMaxDigits, FromRaw(raw));
        // NumberText also rounds `want` in place when the kind is general, so it must run before
        // ExpectRecord; `original` keeps the input for the message.
        const std::string full = model::NumberText(want, nMaxDigits, raw);
        const std::string call = "format_number(" + Describe(original) + ", nMaxDigits=" + std::to_string(nMaxDigits) +
                                 ", raw=" + Hex(raw) + ")";
        Expect([&] { return call; }, place, index, model::CutTo(full, place.start, place.destLength));
        ExpectRecord(call, s, want, original.isFloat);
    }
}

TEST_F(RecordDifferential, RoundNumberMatchesTheModel) {
    for (int i = 0; i < iterations_; ++i) {
        const model::Record original = RandomRecord();
        Storage s(original);
        // A negative count clears the digits, and 24 exceeds the longest record. Keeping 0 still
        // rounds an Integer: "57" becomes "1" with scale 3, while a Float is left empty with scale
        // 0.
        const auto keep = static_cast<int32_t>(Between(-2, 24));
        lib_.round_number(&s.record, keep);
        ExpectRecord("round_number(" + Describe(original) + ", keep=" + std::to_string(keep) + ")", s,
                     model::Round(original, keep), original.isFloat);
    }
}

// Unrounded records too (trailing zeros, leading zeros, empty strings): the
// length function must count exactly what the writer writes.
TEST_F(RecordDifferential, FormatGeneralAgreesWithItsLength) {
    for (int i = 0; i < iterations_; ++i) {
        model::Record r = RandomRecord();
        if (Chance(50)) r = model::Round(r, MaxDigits());
        Storage s(r);
        // Drawn independently of the rounding above, as here it only chooses the notation: digits
        // "12" at scale 0 with -3 give 1.2E-01.
        const int32_t nMaxDigits = static_cast<int32_t>(Between(-3, 25));
        const auto expChar = static_cast<uint8_t>(Chance(50) ? 'E' : Between(0x21, 0x7E));
        const Place place = RandomPlace();
        uint8_t* dest = Dest(place.destLength);
        int32_t index = place.start;
        lib_.format_general(dest, &index, place.destLength, &s.record, nMaxDigits, expChar);
        const std::string full = model::GeneralText(r, nMaxDigits, static_cast<char>(expChar));
        const std::string call = "format_general(" + Describe(r) + ", nMaxDigits=" + std::to_string(nMaxDigits) + ")";
        Expect([&] { return call; }, place, index, model::CutTo(full, place.start, place.destLength));
        ExpectRecord(call + " must not change the record", s, r, r.isFloat);
        // The length is that of the uncut text, so it is compared with `full` whatever the
        // destination held.
        const int32_t length = lib_.length_format_general(&s.record, nMaxDigits);
        if (length != static_cast<int32_t>(full.size()))
            Report(call + ": length " + std::to_string(length) + ", text \"" + full + "\"");
    }
}

TEST_F(TextDifferential, AlignLeftAndRight) {
    // INT32_MIN has no 32-bit negation, so align_right must ask for no spaces there, while
    // INT32_MIN + 1 asks for the full INT32_MAX.
    const int32_t edges[] = {0, 1, -1, 127, -128, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    auto pick = [&] {
        return Chance(30) ? edges[Between(0, std::size(edges) - 1)] : static_cast<int32_t>(Between(-40, 40));
    };
    for (int i = 0; i < iterations_; ++i) {
        const int32_t width = pick(), contentLength = pick();
        const bool right = Chance(50);
        const Place place = RandomPlace();
        uint8_t* dest = Dest(place.destLength);
        int32_t index = place.start;
        const bool result =
            (right ? lib_.align_right : lib_.align_left)(dest, &index, place.destLength, width, contentLength);
        // Needs 64 bits: a negative contentLength adds to the width, up to 4294967295 spaces for
        // INT32_MAX and INT32_MIN.
        const long long spaces =
            right ? model::RightSpaces(width, contentLength) : model::LeftSpaces(width, contentLength);
        const long long room = std::max(0, place.destLength - place.start);
        const std::string call = std::string(right ? "align_right" : "align_left") + "(width=" + std::to_string(width) +
                                 ", contentLength=" + std::to_string(contentLength) + ")";
        // Only the spaces that fit are written, never more than the model's count.
        const std::string full(static_cast<size_t>(std::min(spaces, room + 1)), ' ');
        Expect([&] { return call; }, place, index, model::CutTo(full, place.start, place.destLength));
        // The result must be true exactly when every space fits, which includes asking for none
        // with the start past the end.
        if (result != (spaces <= room)) Report(call + ": result " + std::to_string(result));
    }
}

}  // namespace
