// JSON written straight into a string, two-space indented, in the same
// layout as nlohmann's dump(2): the data files of 100k frames take
// milliseconds instead of building a document tree first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quench::tool::pack::formats {

class JsonWriter {
public:
    void begin_object() { open('{', false); }
    void end_object() { close('}'); }
    void begin_array() { open('[', true); }
    void end_array() { close(']'); }
    // The next value is this member's.
    void key(std::string_view name);

    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(int64_t number);
    void value(int32_t number) { value(int64_t{number}); }
    void value(double number);
    void value(bool flag);

    // The text, with a final newline; the writer is empty afterwards.
    std::string finish();

private:
    struct Level {
        bool array = false;
        bool empty = true;
    };
    void open(char bracket, bool array);
    void close(char bracket);
    void before_value();
    void newline_indent(std::size_t depth);
    void string(std::string_view text);

    std::string text_;
    std::vector<Level> levels_;
    bool after_key_ = false;
};

}  // namespace quench::tool::pack::formats
