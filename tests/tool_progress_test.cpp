// The build's progress board as a terminal shows it: one line per atlas
// being built, redrawn in place, gone when the atlas is done, with printed
// lines kept above it. A small model of the terminal (carriage return, line
// feed, erase line, cursor to an earlier line, erase below) replays what the
// board wrote.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"
#include "util/progress.hpp"

namespace {

using quench::test::read_file;
using quench::test::TempFolder;

// The screen's lines after `text`, from the first line written.
std::vector<std::string> replay(const std::string& text) {
    std::vector<std::string> screen(1);
    std::size_t row = 0, col = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            if (++row == screen.size()) screen.emplace_back();
            col = 0;
        } else if (c == '\x1b' && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            int n = 0;
            while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])))
                n = n * 10 + (text[end++] - '0');
            const char op = text[end];
            if (op == 'K') screen[row].clear(), col = 0;
            if (op == 'F') row -= std::min<std::size_t>(row, static_cast<std::size_t>(n)), col = 0;
            if (op == 'J') screen.resize(row + 1), screen[row].resize(col);
            i = end;
        } else {
            if (screen[row].size() < col + 1) screen[row].resize(col + 1, ' ');
            screen[row][col++] = c;
        }
    }
    if (screen.back().empty()) screen.pop_back();
    return screen;
}

TEST(ProgressBoard, OneLinePerTaskRedrawnInPlace) {
    const TempFolder tmp("progress");
    const std::string file = (tmp.path / "stderr").string();
    std::fflush(stderr);
    const int saved = ::dup(2);
    std::FILE* capture = std::fopen(file.c_str(), "w");
    ASSERT_NE(capture, nullptr);
    ::dup2(::fileno(capture), 2);
    std::vector<std::string> during, after;
    {
        quench::tool::ProgressBoard board(true);
        const std::size_t ui = board.add("ui"), fx = board.add("fx");
        board.begin(ui, "decode", 4);
        board.advance(ui, 2);
        board.begin(fx, "pack", 0);  // a count: the layout search's candidates
        board.advance(fx, 7);
        board.print("ui: decode: 4 sprites\n");
        std::fflush(stderr);
        during = replay(read_file(file));
        board.done(ui);
        board.clear();
        std::fflush(stderr);
        after = replay(read_file(file));
    }
    ::dup2(saved, 2);
    ::close(saved);
    std::fclose(capture);
    EXPECT_EQ(during,
              (std::vector<std::string>{"ui: decode: 4 sprites", "ui: decode [===============>              ] 2/4",
                                        "fx: pack: 7 tried"}));
    EXPECT_EQ(after, (std::vector<std::string>{"ui: decode: 4 sprites"}));
}

}  // namespace
