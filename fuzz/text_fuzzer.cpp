// The text formatter against the tests' plain model (support/text_model.hpp): the bytes
// written, the final destIndex, nothing stored outside [destIndex, destLength),
// the general path's rounding of the record in place, and the length functions
// against what the writers write. Records that break the NumberBuffer rules
// must still read and write nothing outside their digits and the destination.
#include <quench/abi.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "quench/runtime.hpp"
#include "support/text_model.hpp"
#include "support/text_routines.hpp"

namespace {

using quench::fuzz::Fail;
using quench::fuzz::Literal;
using quench::fuzz::Reader;
namespace model = quench::model;

// One handle on the library in the running process, shared by the whole run. The constructor calls
// initialize() before it returns, so the routines are never called through F() on a library that
// has not been initialized.
struct Functions : quench::test::LibraryWithTextRoutines {
    Functions() : LibraryWithTextRoutines(quench::Library::kThisProcess) { library.initialize(); }
};

// The function-local static is built on the first call and reused by each later input, so the
// set-up cost is paid once and not per input.
Functions& F() {
    static Functions functions;
    return functions;
}

// The destination of the test harness (tests/support/text_library.hpp), so a
// failure pastes straight into a test: `length` writable bytes between
// canaries, the write position starting at `start`.
class Destination {
public:
    // The fill for the whole buffer, guards included. A byte that still holds it counts as
    // untouched in verify().
    static constexpr uint8_t kCanary = 0xA5;
    // Bytes kept on each side of the destination. The start position may lie up to 3 past the
    // length, so this has to stay larger than that: with length 300 and start 303 the position is
    // still inside the allocation, whose last byte is at 315.
    static constexpr int32_t kGuard = 16;

    // The buffer is the length plus both guards, so length 0 still gives 32 bytes and a valid
    // pointer from dest().
    Destination(int32_t length, int32_t start)
        : bytes_(static_cast<size_t>(length) + 2 * kGuard, kCanary), length_(length), start_(start), index_(start) {}
    // Position 0 of the destination, just after the front guard; positions from -16 up to length +
    // 15 are inside bytes_.
    uint8_t* dest() { return bytes_.data() + kGuard; }
    // The library moves the write position through this pointer, so index_ is the library's own
    // claim of where it stopped, and verify() holds it against the bytes.
    int32_t* index() { return &index_; }
    int32_t length() const { return length_; }
    // Free bytes from start on, and 0 when start is at or past the length, so it is never
    // negative. It is 64 bits wide to compare directly with text lengths and space counts that may
    // not fit in 32.
    int64_t room() const { return start_ < length_ ? length_ - start_ : 0; }
    int32_t start() const { return start_; }

    // Empty when the destination holds exactly `expected` from `start` on.
    std::string verify(const std::string& expected) const {
        // The sum is made in 64 bits, and the position is checked before any byte. Once it
        // matches, index_ - start_ equals expected.size(), which keeps the indexing of expected in
        // the loop below in range.
        const int64_t want = start_ + static_cast<int64_t>(expected.size());
        if (index_ != want) return "destIndex " + std::to_string(index_) + ", expected " + std::to_string(want);
        // Walks the guards as well as the destination. With length 10, start 4 and expected "abc",
        // the position must be 7, bytes 4 to 6 must match the text, and -16 to 3 and 7 to 25 must
        // still hold the canary.
        for (size_t i = 0; i < bytes_.size(); ++i) {
            const int64_t at = static_cast<int64_t>(i) - kGuard;
            if (at >= start_ && at < index_) {
                if (bytes_[i] != static_cast<uint8_t>(expected[static_cast<size_t>(at - start_)]))
                    return "byte " + std::to_string(at) + " is " + std::to_string(bytes_[i]) + ", expected " +
                           std::to_string(static_cast<uint8_t>(expected[static_cast<size_t>(at - start_)]));
            } else if (bytes_[i] != kCanary) {
                // This covers the free part after the text too, not only the guards: a routine
                // that uses bytes past its final position as scratch space fails here even though
                // they lie inside the destination.
                return "byte " + std::to_string(at) + " outside the written range was changed";
            }
        }
        return {};
    }
    std::string written() const {
        // A position that never moved, or moved backwards, yields an empty string, since the
        // subtraction below would otherwise turn negative and become a huge size.
        return index_ <= start_ ? std::string()
                                : std::string(reinterpret_cast<const char*>(bytes_.data()) + kGuard + start_,
                                              static_cast<size_t>(index_ - start_));
    }

private:
    std::vector<uint8_t> bytes_;
    int32_t length_, start_, index_;
};

// The options as the packed argument the model reads.
int32_t Pack(FormatOptions o) {
    // Alignment goes through uint8_t first so that a negative value fills only its own byte and
    // does not spread its sign over precision and lowercase. For example {1, -5, 3, 0} packs to
    // 0x0003FB01, where 0xFB is -5 in eight bits.
    return static_cast<int32_t>(uint32_t{o.kind} | uint32_t{static_cast<uint8_t>(o.alignment)} << 8 |
                                uint32_t{o.precision} << 16 | uint32_t{o.lowercase} << 24);
}

// Spells the options as a braced initializer for the printed test. The int{} conversions matter
// because a stream prints 8-bit integers as characters, not as numbers.
std::string Options(FormatOptions o) {
    std::ostringstream out;
    out << "FormatOptions{" << int{o.kind} << ", " << int{o.alignment} << ", " << int{o.precision} << ", "
        << int{o.lowercase} << "}";
    return out.str();
}

// Compares and, on a difference, prints a test over the harness.
void Expect(const Destination& d, const std::string& expected, const std::string& setup, const std::string& call) {
    // The test text is only built after a mismatch, so a passing input pays for none of the string
    // work below.
    const std::string why = d.verify(expected);
    if (why.empty()) return;
    std::ostringstream test;
    test << "TEST(TextRegression, FoundByFuzzing) {\n"
         << "    auto& lib = quench::test::TextLibrary::get();\n"
         << "    quench::test::Destination d(" << d.length() << ", " << d.start() << ");\n"
         << setup << "    " << call << ";\n"
         << "    EXPECT_EQ(d.text(), std::string(" << Literal(expected) << ", " << expected.size() << "));\n"
         << "    EXPECT_TRUE(d.intact());\n}\n"
         << "// library wrote " << Literal(d.written());
    Fail(why, test.str());
}

// A record's digits in a buffer of exactly digitCount + 1 bytes, so that a
// store past the old NUL leaves the allocation (the sanitizer stops there).
struct Record {
    // Owns the digits that buffer.digits points at, so the record must outlive each library call
    // that receives &buffer.
    std::unique_ptr<uint8_t[]> storage;
    size_t size;
    NumberBuffer buffer{};

    Record(const std::string& digits, int32_t kind, int32_t digitCount, int32_t scale, bool negative)
        : storage(new uint8_t[digits.size() + 1]), size(digits.size() + 1) {
        // Copied by size, so digits may contain NUL bytes of their own; the terminator is then set
        // separately in the extra last byte.
        std::memcpy(storage.get(), digits.data(), digits.size());
        storage[digits.size()] = 0;
        // digitCount is taken from the caller and not from digits.size(), which lets the last case
        // hand over a count that disagrees with the buffer.
        buffer = NumberBuffer{storage.get(), kind, digitCount, scale, negative};
    }
    std::string setup(const std::string& digits) const {
        std::ostringstream out;
        out << "    quench::test::OwnedNumber n(" << Literal(digits) << ", " << buffer.numberKind << ", "
            << buffer.scale << ", " << (buffer.isNegative ? "true" : "false") << ");\n";
        return out.str();
    }
};

// Must be called before a library call that rounds in place, since it reads the record's current
// digits, scale and sign. The digits are passed as a C string without digitCount, which suits
// records whose count ends at the NUL. The kind is reduced to whether it is a float.
model::Record ModelOf(const Record& r) {
    return model::Record{reinterpret_cast<const char*>(r.buffer.digits), r.buffer.numberKind == QUENCH_NUMBER_FLOAT,
                         r.buffer.scale, r.buffer.isNegative};
}

// Yields 0 to max decimal digits, so the empty string, leading zeros and trailing zeros all occur.
// The remainder by 10 turns whatever byte comes in into a digit, so no input is wasted on rejected
// characters.
std::string DecimalDigits(Reader& in, size_t max) {
    const size_t n = static_cast<size_t>(in.in_range(0, static_cast<int64_t>(max)));
    std::string digits;
    for (size_t i = 0; i < n; ++i) digits.push_back(static_cast<char>('0' + in.take<uint8_t>() % 10));
    return digits;
}

// Scales and digit limits: mostly small, now and then anything at all.
int32_t Small(Reader& in, int32_t lo, int32_t hi) {
    // The first byte picks the mode: 16 of its 256 values, one in sixteen, return a raw 32-bit
    // value that ignores lo and hi. Callers therefore can't rely on the range and have to test it
    // where they need it, as the integer length case does.
    const uint8_t how = in.take<uint8_t>();
    if (how < 16) return in.take<int32_t>();
    return static_cast<int32_t>(in.in_range(lo, hi));
}

// Compares the record the library left with the model's. The digits are read up to the first NUL
// and digitCount is checked against the expected length separately, so a rounding that shortens
// the digits has to move the terminator and the count together.
void ExpectRecord(const Record& r, const model::Record& want, const std::string& setup, const std::string& call) {
    const std::string got(reinterpret_cast<const char*>(r.buffer.digits));
    if (got == want.digits && r.buffer.digitCount == static_cast<int32_t>(want.digits.size()) &&
        r.buffer.scale == want.scale && r.buffer.isNegative == want.negative)
        return;
    std::ostringstream test;
    test << "TEST(TextRegression, FoundByFuzzing) {\n    auto& lib = quench::test::TextLibrary::get();\n"
         << setup << "    " << call << ";\n"
         << "    EXPECT_EQ(n.digits(), " << Literal(want.digits) << ");\n"
         << "    EXPECT_EQ(n.record.scale, " << want.scale << ");\n}\n"
         << "// library left digits " << Literal(got) << ", digitCount " << r.buffer.digitCount << ", scale "
         << r.buffer.scale;
    Fail("record after rounding", test.str());
}

}  // namespace

// Each input runs one operation: the first byte selects it, then come the destination's length and
// start, then the operands. The order of the reads defines the input format, so moving or adding
// one changes what a saved input means.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Functions& f = F();
    Reader in(data, size);
    // Values 0 to 8 have their own case below, and 9 falls to the default.
    const uint8_t op = in.take<uint8_t>() % 10;
    const int32_t destLength = static_cast<int32_t>(in.in_range(0, 300));
    // Start can equal the length or pass it by up to 3. In those inputs room() is 0, so a correct
    // routine writes nothing and leaves the position alone.
    const int32_t start = static_cast<int32_t>(in.in_range(0, destLength + 3));
    Destination d(destLength, start);

    switch (op) {
    case 0: {  // Format of a byte string
        const int32_t raw = in.take<int32_t>();
        // The text may hold any byte, NUL included, so the length is passed on its own and never
        // found by searching for a terminator.
        const std::string src = in.bytes(static_cast<size_t>(in.in_range(0, 300)));
        // A non-null pointer even for an empty text.
        const std::string held = src + '\0';
        f.format_bytes(d.dest(), d.index(), d.length(), reinterpret_cast<const uint8_t*>(held.data()),
                       static_cast<int32_t>(src.size()), raw);
        // The model builds the whole text and CutTo reduces it to what fits between start and
        // length, so a text that is too long is expected to leave its leading part and not to be
        // dropped.
        Expect(d, model::CutTo(model::BytesText(src, raw), d.start(), d.length()).written, "",
               "lib.format_bytes(d.dest(), d.index(), d.length(), reinterpret_cast<const uint8_t*>(" + Literal(src) +
                   "), " + std::to_string(src.size()) + ", " + std::to_string(raw) + ")");
        break;
    }
    case 1: {  // Format of a 32-bit value
        const int32_t value = in.take<int32_t>();
        const int32_t raw = in.take<int32_t>();
        // The options go in as the raw packed integer, and the model gets the same one, so the
        // library's own unpacking is tested along with the digits.
        f.format_int32(d.dest(), d.index(), d.length(), value, raw);
        Expect(d, model::CutTo(model::Int32Text(value, raw), d.start(), d.length()).written, "",
               "lib.format_int32(d.dest(), d.index(), d.length(), " + std::to_string(value) + ", " +
                   std::to_string(raw) + ")");
        break;
    }
    case 2: {
        const int64_t value = in.take<int64_t>();
        // Raw bytes become the options, so kinds, alignments and precisions that no sensible
        // caller would use are tried too. Pack gives the model the same four bytes.
        const FormatOptions o = in.take<FormatOptions>();
        f.convert_integer(d.dest(), d.index(), d.length(), value, o);
        Expect(d, model::CutTo(model::SignedText(value, Pack(o)), d.start(), d.length()).written, "",
               "lib.convert_integer(d.dest(), d.index(), d.length(), int64_t{" + std::to_string(value) + "}, " +
                   Options(o) + ")");
        break;
    }
    case 3: {
        // Drawn as a full 64-bit unsigned value, so the upper half, which a signed conversion
        // would show as negative, is covered as well.
        const uint64_t value = in.take<uint64_t>();
        const FormatOptions o = in.take<FormatOptions>();
        f.convert_unsigned(d.dest(), d.index(), d.length(), value, o);
        Expect(d, model::CutTo(model::UnsignedText(value, Pack(o)), d.start(), d.length()).written, "",
               "lib.convert_unsigned(d.dest(), d.index(), d.length(), uint64_t{" + std::to_string(value) + "u}, " +
                   Options(o) + ")");
        break;
    }
    case 4: {  // FormatNumber on a well-formed decimal record of either kind
        const std::string digits = DecimalDigits(in, 40);
        const int32_t kind = in.take<uint8_t>() & 1;
        const int32_t scale = Small(in, -40, 60);
        const bool negative = in.take<uint8_t>() & 1;
        const int32_t nMaxDigits = Small(in, -3, 60);
        const FormatOptions o = in.take<FormatOptions>();
        Record r(digits, kind, static_cast<int32_t>(digits.size()), scale, negative);
        model::Record rounded = ModelOf(r);
        // The model runs first, while the record is still as built. It receives both the original
        // nMaxDigits and the room, so the wanted text is already cut; `rounded` is what the record
        // is compared with after the call.
        const std::string want = model::NumberPrefix(rounded, nMaxDigits, Pack(o), static_cast<size_t>(d.room()));
        f.format_number(d.dest(), d.index(), d.length(), &r.buffer, nMaxDigits, o);
        const std::string call = "lib.format_number(d.dest(), d.index(), d.length(), &n.record, " +
                                 std::to_string(nMaxDigits) + ", " + Options(o) + ")";
        Expect(d, want, r.setup(digits), call);
        // ExpectRecord prints no destination of its own, so the declaration is added to the setup
        // here; Expect above writes that line itself.
        ExpectRecord(r, rounded,
                     "    quench::test::Destination d(" + std::to_string(d.length()) + ", " +
                         std::to_string(d.start()) + ");\n" + r.setup(digits),
                     call);
        break;
    }
    case 5: {  // FormatGeneral and its length function on a record they only read
        const std::string digits = DecimalDigits(in, 40);
        const int32_t kind = in.take<uint8_t>() & 1;
        const int32_t scale = Small(in, -40, 60);
        const bool negative = in.take<uint8_t>() & 1;
        const int32_t nMaxDigits = Small(in, -3, 60);
        const uint8_t expChar = in.take<uint8_t>();
        Record r(digits, kind, static_cast<int32_t>(digits.size()), scale, negative);
        // Taken before the call and compared again afterwards: this path must leave digits, count,
        // scale and sign as they were.
        const model::Record n = ModelOf(r);
        const std::string want =
            model::GeneralPrefix(n, nMaxDigits, static_cast<char>(expChar), static_cast<size_t>(d.room()));
        const int32_t modelLength = model::LengthForFormatGeneral(n, nMaxDigits);
        f.format_general(d.dest(), d.index(), d.length(), &r.buffer, nMaxDigits, expChar);
        const std::string call = "lib.format_general(d.dest(), d.index(), d.length(), &n.record, " +
                                 std::to_string(nMaxDigits) + ", " + std::to_string(expChar) + ")";
        Expect(d, want, r.setup(digits), call);
        ExpectRecord(r, n, r.setup(digits), call);
        const int32_t length = f.length_format_general(&r.buffer, nMaxDigits);
        // The length must match the model in each case, but it can be compared with the bytes
        // written only if the text fitted. With a length of 12 and a room of 8 the writer stops at
        // 8, and that is no disagreement.
        if (length != modelLength || (modelLength <= d.room() && length != *d.index() - d.start()))
            Fail("GetLengthForFormatGeneral gives " + std::to_string(length) + ", FormatGeneral wrote " +
                     std::to_string(*d.index() - d.start()) + ", model length " + std::to_string(modelLength),
                 r.setup(digits) + "    EXPECT_EQ(lib.length_format_general(&n.record, " + std::to_string(nMaxDigits) +
                     "), " + std::to_string(modelLength) + ");");
        break;
    }
    case 6: {  // RoundNumber alone
        const std::string digits = DecimalDigits(in, 40);
        const int32_t kind = in.take<uint8_t>() & 1;
        const int32_t scale = Small(in, -40, 60);
        // The range reaches past the 40 digits a record can have and below zero, so keeping
        // nothing, cutting inside the digits and keeping more than there are all come up.
        const int32_t keep = Small(in, -3, 45);
        Record r(digits, kind, static_cast<int32_t>(digits.size()), scale, in.take<uint8_t>() & 1);
        const model::Record want = model::Round(ModelOf(r), keep);
        // The expected record is computed above this call because the rounding overwrites the
        // digits that ModelOf reads.
        f.round_number(&r.buffer, keep);
        ExpectRecord(r, want, r.setup(digits), "lib.round_number(&n.record, " + std::to_string(keep) + ")");
        break;
    }
    case 7: {  // GetLengthIntegerToString against the integer writer
        const int64_t value = in.take<int64_t>();
        const int32_t minDigits = Small(in, -3, 30);
        const int32_t got = f.length_integer(value, minDigits);
        if (got != model::LengthIntegerToString(value, minDigits))
            Fail("GetLengthIntegerToString gives " + std::to_string(got),
                 "EXPECT_EQ(lib.length_integer(int64_t{" + std::to_string(value) + "}, " + std::to_string(minDigits) +
                     "), " + std::to_string(model::LengthIntegerToString(value, minDigits)) + ");");
        // With minDigits 1..30 it is the digit count Decimal writes after the sign.
        if (minDigits >= 1 && minDigits <= 30) {
            // Large enough that nothing is cut: a sign and at most 30 digits take 31 bytes. The
            // limit on minDigits above guarantees this, and also that the cast to uint8_t below
            // loses nothing.
            Destination big(64, 0);
            const FormatOptions o{QUENCH_FORMAT_DECIMAL, 0, static_cast<uint8_t>(minDigits), 0};
            f.convert_integer(big.dest(), big.index(), big.length(), value, o);
            // The sign is not part of the length. For -42 with minDigits 5 the writer produces
            // "-00042", six bytes, and taking one off gives the 5 that length_integer must return.
            if (*big.index() - (value < 0 ? 1 : 0) != got)
                Fail("GetLengthIntegerToString disagrees with ConvertIntegerToString",
                     "// value " + std::to_string(value) + ", minDigits " + std::to_string(minDigits) + ", wrote " +
                         Literal(big.written()));
        }
        break;
    }
    case 8: {  // AlignLeft and AlignRight with any width and content length
        const int32_t width = in.take<int32_t>();
        const int32_t content = in.take<int32_t>();
        const bool right = in.take<uint8_t>() & 1;
        const bool result = (right ? f.align_right : f.align_left)(d.dest(), d.index(), d.length(), width, content);
        const int64_t spaces = right ? model::RightSpaces(width, content) : model::LeftSpaces(width, content);
        // The routine reports whether all the spaces fitted. An exact fit counts as success, and
        // so does a request for no spaces when the destination is already full.
        const bool want = spaces <= d.room();
        const std::string call = std::string(right ? "lib.align_right" : "lib.align_left") +
                                 "(d.dest(), d.index(), d.length(), " + std::to_string(width) + ", " +
                                 std::to_string(content) + ")";
        // A field that is too wide still fills what room there is: 10 spaces with a room of 4 must
        // write four, move the position by four and return false. Taking the smaller value also
        // keeps this string at 300 characters or fewer, whatever the width.
        Expect(d, std::string(static_cast<size_t>(std::min(spaces, d.room())), ' '), "", call);
        if (result != want)
            Fail("Align result " + std::to_string(result),
                 "EXPECT_EQ(" + call + ", " + (want ? "true" : "false") + ");");
        break;
    }
    default: {  // Records that break the rules: any bytes, any counts, any kind
        const std::string digits = in.bytes(static_cast<size_t>(in.in_range(0, 40)));
        const int32_t kind = in.take<int32_t>();
        // Unrelated to the real number of bytes, so it may be negative, too small or far too
        // large. The digits may also contain an early NUL, which makes the count and the
        // terminator disagree.
        const int32_t digitCount = Small(in, -5, 50);
        const int32_t scale = in.take<int32_t>();
        const int32_t nMaxDigits = Small(in, -3, 60);
        const FormatOptions o = in.take<FormatOptions>();
        Record r(digits, kind, digitCount, scale, in.take<uint8_t>() & 1);
        f.format_number(d.dest(), d.index(), d.length(), &r.buffer, nMaxDigits, o);
        // Only where the bytes went is defined: from start on, at most to destLength.
        const int64_t written = *d.index() - d.start();
        // This has to come before d.written(), which builds a string from the position and would
        // read outside the buffer if the position were wild.
        if (written < 0 || written > d.room())
            Fail("destIndex moved to " + std::to_string(*d.index()), r.setup(digits));
        const std::string any = d.written();
        // The bytes written are passed back as the expected text, so the position and the content
        // match by construction and only the canary check can fail. No text or record is compared
        // with the model here.
        if (!d.verify(any).empty()) Fail("a byte outside the destination's free part changed", r.setup(digits));
        break;
    }
    }
    return 0;
}
