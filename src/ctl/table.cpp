/*
 * Prints a header and rows as left-aligned columns. One pass widens each column to its widest
 * cell, counted in characters. A second pass pads each cell to that width. Cells past the header's
 * column count are dropped.
 */
#include "ctl/table.h"

#include <algorithm>

namespace ctl {

namespace {

// Columns line up by characters, not bytes: UTF-8 continuation bytes take no room.
size_t width(const std::string& s) {
  return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

void PrintTable(std::ostream& out, const Row& header, const std::vector<Row>& rows) {
  std::vector<size_t> widths(header.size(), 0);
  auto measure = [&](const Row& r) {
    for (size_t i = 0; i < r.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], width(r[i]));
  };
  measure(header);
  for (const auto& r : rows) measure(r);
  auto print = [&](const Row& r) {
    std::string line;
    for (size_t i = 0; i < r.size() && i < widths.size(); ++i) {
      line += r[i];
      // A row's last cell gets no padding. Other cells get their column width minus their own
      // width, plus two blanks: in a column of width 5, the cell "ab" is followed by 5 blanks.
      if (i + 1 < r.size()) line += std::string(widths[i] - width(r[i]) + 2, ' ');
    }
    out << line << "\n";
  };
  print(header);
  for (const auto& r : rows) print(r);
}

}  // namespace ctl
