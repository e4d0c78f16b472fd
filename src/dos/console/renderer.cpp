#include "dos/console/renderer.h"

#include "dos/base/cp437.h"
#include "dos/console/char_width.h"

namespace morv {
namespace {

// PC colour number (0-7) to ANSI colour index; the map is its own inverse.
constexpr int kPcToAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// Unchanged cells a run repeats rather than jumping over them.
constexpr int kLongestGap = 4;

// Hides the cursor and sets the default colours (light grey on black).
constexpr std::string_view kHideAndDefault = "\x1b[?25l\x1b[0;37;40m";
constexpr std::string_view kHomeAndClear = "\x1b[H\x1b[2J";

void AppendGlyph(std::string& out, std::uint8_t ch) { AppendUtf8(out, Cp437CodePoint(ch)); }

bool IsTail(const ScreenCell& c) { return c.cp == kWideTail; }

// The start of a frame that does not build on what the terminal shows.
void AppendFreshStart(std::string& out, ScreenGrid& shown, const FrameRequest& request) {
  out += kHideAndDefault;
  if (request.first) {
    AppendCursorMove(out, request.terminal_rows, 1);
    out.append(static_cast<std::size_t>(request.terminal_rows), '\n');
  }
  out += kHomeAndClear;
  shown = ScreenGrid{};
}

// The last cell of the run of changes that starts at `first`. A run never
// ends between the halves of a wide character, shown or to be shown.
int RunEnd(const ScreenRow& model, const ScreenRow& shown, int first) {
  int last = first;
  for (int k = first; k < kScreenColumns; ++k) {
    if (model[k] != shown[k]) {
      last = k;
    } else if (k - last > kLongestGap) {
      break;
    }
  }
  if (last + 1 < kScreenColumns && (IsTail(model[last + 1]) || IsTail(shown[last + 1]))) ++last;
  return last;
}

// Appends the changed runs of one row; sgr is the colour last sent.
void AppendRow(std::string& out, int row, const ScreenRow& model, ScreenRow& shown, int& sgr) {
  int c = 0;
  while (c < kScreenColumns) {
    if (model[c] == shown[c]) {
      ++c;
      continue;
    }
    // Nor does it start between them.
    if (c > 0 && (IsTail(model[c]) || IsTail(shown[c]))) --c;
    AppendCursorMove(out, row, c + 1);
    const int last = RunEnd(model, shown, c);
    for (int k = c; k <= last; ++k) {
      if (model[k].attr != sgr) {
        sgr = model[k].attr;
        AppendSgr(out, model[k].attr);
      }
      AppendCellGlyph(out, model[k]);
      shown[k] = model[k];
    }
    c = last + 1;
  }
}

}  // namespace

void AppendCursorMove(std::string& out, int row, int column) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ';';
  out += std::to_string(column);
  out += 'H';
}

void AppendSgr(std::string& out, std::uint8_t attr) {
  const int fg = attr & 15;
  const int bg = (attr >> 4) & 7;
  out += "\x1b[0;";
  if (attr & 0x80) out += "5;";
  out += std::to_string((fg >= 8 ? 90 : 30) + kPcToAnsi[fg & 7]);
  out += ';';
  out += std::to_string(40 + kPcToAnsi[bg]);
  out += 'm';
}

std::string RenderFrame(const ScreenGrid& model, ScreenGrid& shown, const FrameRequest& request) {
  std::string out;
  out.reserve(1024);
  if (request.first || request.redraw) AppendFreshStart(out, shown, request);
  const int rows = request.terminal_rows < kScreenRows ? request.terminal_rows : kScreenRows;
  int sgr = -1;
  for (int r = 0; r < rows; ++r) AppendRow(out, r + 1, model[r], shown[r], sgr);
  out += "\x1b[0m";
  AppendCursorMove(out, request.end_row, request.end_column);
  return out;
}

std::string PlainLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  for (char ch : text) AppendGlyph(line, static_cast<std::uint8_t>(ch));
  line += '\n';
  return line;
}

}  // namespace morv

namespace morv {

std::string PlainNameLine(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    if (const std::size_t len = DecodeMultibyteAt(text, i, cp); len > 0) {
      line.append(text.substr(i, len));
      i += len;
    } else {
      AppendGlyph(line, static_cast<std::uint8_t>(text[i++]));
    }
  }
  line += '\n';
  return line;
}

}  // namespace morv
