/*
 * Lays out rows of text as left-aligned columns. Add fits each row to the header count and
 * flattens line breaks and tabs. Render first measures every column in characters rather than
 * bytes, then pads each cell to its column's width plus two spaces and trims trailing spaces from
 * each line.
 */
#include "tavrixctl/table.h"

#include <algorithm>

namespace tavrix::ctl {
namespace {

// Characters of a UTF-8 text: every byte that does not continue a sequence.
size_t Width(const std::string& text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    // Continuation bytes have the form 10xxxxxx, so the two-byte "é" counts as one character.
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// A cell's line breaks and tabs would break the columns: shown as spaces.
std::string OneLine(std::string text) {
  std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\t'; },
                  ' ');
  return text;
}

}  // namespace

Table::Table(std::vector<std::string> headers) : headers_(std::move(headers)) {}

void Table::Add(std::vector<std::string> row) {
  // Missing cells become empty and extra ones are dropped; Render indexes widths by header
  // position and relies on this.
  row.resize(headers_.size());
  for (std::string& cell : row) cell = OneLine(std::move(cell));
  rows_.push_back(std::move(row));
}

std::string Table::Render(bool headers) const {
  std::vector<size_t> widths(headers_.size(), 0);
  auto measure = [&](const std::vector<std::string>& row) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], Width(row[i]));
  };
  if (headers) measure(headers_);
  for (const auto& row : rows_) measure(row);

  std::string text;
  auto write = [&](const std::vector<std::string>& row) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      // For column width 4, cell "ab" gets 4 - 2 + 2 = 4 spaces; the last cell gets none.
      if (i + 1 < row.size()) line.append(widths[i] - Width(row[i]) + 2, ' ');
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line;
    text += '\n';
  };
  if (headers) write(headers_);
  for (const auto& row : rows_) write(row);
  return text;
}

}  // namespace tavrix::ctl
