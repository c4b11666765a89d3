#include "base/tabwriter.h"

#include <algorithm>

#include "base/text.h"

namespace tolvane::base {
namespace {

constexpr char kEscape = '\xff';
constexpr std::size_t kFlushPiece = 64 << 10;

std::size_t NonNegative(int v) { return v < 0 ? 0 : static_cast<std::size_t>(v); }

}  // namespace

TabWriter::TabWriter(Writer& out, int min_width, int tab_width, int padding, char pad_char)
    : out_(out),
      min_width_(NonNegative(min_width)),
      tab_width_(NonNegative(tab_width)),
      padding_(NonNegative(padding)),
      pad_char_(pad_char) {
  lines_.emplace_back();
}

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += text.size();
}

void TabWriter::UpdateWidth() {
  cell_.width += RuneCount(std::string_view(buf_).substr(pos_));
  pos_ = buf_.size();
}

std::size_t TabWriter::TerminateCell() {
  lines_.back().push_back(cell_);
  cell_ = Cell{};
  return lines_.back().size();
}

void TabWriter::EndEscape() {
  UpdateWidth();
  // The two escape bytes are written but take no room.
  cell_.width = cell_.width >= 2 ? cell_.width - 2 : 0;
  pos_ = buf_.size();
  in_escape_ = false;
}

void TabWriter::Write(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (in_escape_) {
      if (ch == kEscape) {
        Append(text.substr(n, i + 1 - n));
        n = i + 1;
        EndEscape();
      }
      continue;
    }
    switch (ch) {
      case '\t':
      case '\v':
      case '\n':
      case '\f': {
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i + 1;
        std::size_t cells = TerminateCell();
        if (ch == '\n' || ch == '\f') {
          lines_.emplace_back();
          // A line of one cell ends every column block, so what came before can be formatted
          // now; a form feed ends the blocks by definition.
          if (ch == '\f' || cells == 1) FormatAll();
        }
        break;
      }
      case kEscape:
        Append(text.substr(n, i - n));
        UpdateWidth();
        n = i;  // the escape byte stays in the text
        in_escape_ = true;
        break;
      default:
        break;
    }
  }
  Append(text.substr(n));
}

Status TabWriter::status() const {
  if (failed_) return Fail(*failed_);
  return {};
}

Status TabWriter::Flush() {
  FormatAll();
  Emit(0);
  std::optional<Error> failed;
  failed.swap(failed_);
  if (failed) return Fail(std::move(*failed));
  return {};
}

void TabWriter::Emit(std::size_t at_least) {
  if (pending_.empty() || pending_.size() < at_least) return;
  if (!failed_) {
    auto st = out_.Write(pending_);
    if (!st) failed_ = std::move(st.error());
  }
  pending_.clear();
}

void TabWriter::FormatAll() {
  if (cell_.size > 0) {
    if (in_escape_) EndEscape();
    TerminateCell();
  }
  Format(0, 0, lines_.size());
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  in_escape_ = false;
  lines_.assign(1, {});
  widths_.clear();
}

// Formats lines [line0, line1); pos is where line0's text starts in buf_. Returns where
// line1's text starts. Each call handles one column: a run of consecutive lines that have a
// tab-ended cell in it is a block, measured, and formatted recursively for the next column.
std::size_t TabWriter::Format(std::size_t pos, std::size_t line0, std::size_t line1) {
  std::size_t column = widths_.size();
  for (std::size_t current = line0; current < line1; ++current) {
    // The last cell of a line is not tab-ended and belongs to no column.
    if (column + 1 >= lines_[current].size()) continue;

    pos = WriteLines(pos, line0, current);
    line0 = current;

    std::size_t width = min_width_;
    for (; current < line1; ++current) {
      const auto& line = lines_[current];
      if (column + 1 >= line.size()) break;
      width = std::max(width, line[column].width + padding_);
    }

    widths_.push_back(width);
    pos = Format(pos, line0, current);
    widths_.pop_back();
    // current stands on the line that ended the block, which has no cell here: the step
    // skips it.
    line0 = current;
  }
  return WriteLines(pos, line0, line1);
}

std::size_t TabWriter::WriteLines(std::size_t pos, std::size_t line0, std::size_t line1) {
  for (std::size_t i = line0; i < line1; ++i) {
    const auto& line = lines_[i];
    for (std::size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      pending_.append(buf_, pos, c.size);
      pos += c.size;
      if (j < widths_.size()) WritePadding(c.width, widths_[j]);
    }
    if (i + 1 == lines_.size()) {
      // The line being written has no newline yet: only its unfinished text.
      pending_.append(buf_, pos, cell_.size);
      pos += cell_.size;
    } else {
      pending_ += '\n';
    }
    Emit(kFlushPiece);
  }
  return pos;
}

void TabWriter::WritePadding(std::size_t text_width, std::size_t cell_width) {
  if (pad_char_ == '\t') {
    if (tab_width_ == 0) return;  // tabs of no width cannot pad
    cell_width = (cell_width + tab_width_ - 1) / tab_width_ * tab_width_;
    std::size_t n = cell_width > text_width ? cell_width - text_width : 0;
    pending_.append((n + tab_width_ - 1) / tab_width_, '\t');
    return;
  }
  if (cell_width > text_width) pending_.append(cell_width - text_width, pad_char_);
}

}  // namespace tolvane::base
