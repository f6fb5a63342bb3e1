// Limits a template must keep before the Mustache parser sees it: the
// renderer's memory grows with the square of the section depth, and a list
// section inside a section of the same name repeats the whole list for each of
// its items, so a small template could render without end.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quench::tool::pack::formats {

// Real templates nest a few sections.
inline constexpr std::size_t kMaxSectionDepth = 32;

// Throws FormatError naming `path` and the line when `text` nests sections
// deeper than kMaxSectionDepth or opens a list (rects, relatedFiles,
// animations, frames) inside a section of the same name. Follows delimiter
// changes ({{=<% %>=}}); a template the parser would refuse passes, for the
// parser to report.
void check_template_sections(std::string_view text, const std::string& path);

}  // namespace quench::tool::pack::formats
