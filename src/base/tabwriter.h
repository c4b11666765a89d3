#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/io.h"

namespace tolvane::base {

// Tab-aligned columns: a tab ends a cell and a newline ends a line. The tab-ended cells of
// consecutive lines form a column block; a block ends where a line has fewer cells. A column is
// as wide as its widest cell in code points plus the padding (at least min_width); each
// tab-ended cell is padded with pad_char up to that width; the text after a line's last tab is
// not padded.
//
// The rules are those of the classic elastic-tabstop writer with no flags: "\v" ends a cell like
// a tab, "\f" ends a line and every column block, and text between two 0xFF bytes is one opaque
// piece whose escape bytes are written but not counted. With pad_char '\t' cells are padded
// with tabs to multiples of tab_width.
//
// Formatted text goes out in pieces of about 64 KiB, so a large table is never held twice: a
// short table reaches the output only at Flush, in one write; a long one also while lines that
// end a column block are written. The first failed write ends the output: nothing is written
// after it, status() reports it at once and Flush returns it.
class TabWriter {
 public:
  TabWriter(Writer& out, int min_width, int tab_width, int padding, char pad_char);
  // Buffers text; a write it makes on the way is reported by status() and Flush.
  void Write(std::string_view text);
  // The first failed write since the last Flush, if any.
  Status status() const;
  // Formats what was written and writes it (in one write when it is short); returns the
  // first failed write's error.
  Status Flush();

 private:
  struct Cell {
    std::size_t size = 0;   // bytes in buf_
    std::size_t width = 0;  // code points, escape bytes not counted
  };

  void Append(std::string_view text);
  void UpdateWidth();
  std::size_t TerminateCell();
  void EndEscape();
  // Formats every buffered line into pending_ and starts afresh.
  void FormatAll();
  std::size_t Format(std::size_t pos, std::size_t line0, std::size_t line1);
  std::size_t WriteLines(std::size_t pos, std::size_t line0, std::size_t line1);
  void WritePadding(std::size_t text_width, std::size_t cell_width);
  // Hands pending_ to the output once it holds at least `at_least` bytes.
  void Emit(std::size_t at_least);

  Writer& out_;
  std::size_t min_width_;
  std::size_t tab_width_;
  std::size_t padding_;
  char pad_char_;
  std::string buf_;      // cell text without the tabs and newlines
  std::size_t pos_ = 0;  // buf_ up to here is counted in cell_.width
  Cell cell_;            // the cell being written
  bool in_escape_ = false;
  std::vector<std::vector<Cell>> lines_;  // the last one is the line being written
  std::vector<std::size_t> widths_;       // column widths while formatting
  std::string pending_;                   // formatted text waiting for Flush
  std::optional<Error> failed_;           // the first failed write since the last Flush
};

}  // namespace tolvane::base
