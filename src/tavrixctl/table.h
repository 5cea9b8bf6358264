// Aligned text tables for tavrixctl's lists:
//
//   NAME   STATE          ITEMS
//   Line1  Running (3)    12
//   Line2  Stopped (0)    4
//
// Columns are as wide as their widest cell (counted in characters, not
// bytes), two spaces apart; the last column is not padded.
#pragma once

#include <string>
#include <vector>

namespace tavrix::ctl {

class Table {
 public:
  explicit Table(std::vector<std::string> headers);
  // A row with fewer cells than headers is padded with empty ones.
  void Add(std::vector<std::string> row);
  // Without headers when `headers` is false (key/value blocks).
  std::string Render(bool headers = true) const;

 private:
  std::vector<std::string> headers_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace tavrix::ctl
