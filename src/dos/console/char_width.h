// Unicode characters of names on the text screen: decoding one UTF-8
// sequence and the number of cells a character takes. Pure.
#ifndef MORV_DOS_CONSOLE_CHAR_WIDTH_H_
#define MORV_DOS_CONSOLE_CHAR_WIDTH_H_

#include <cstddef>
#include <string_view>

namespace morv {

// The valid UTF-8 sequence of two or more bytes at s[i]: its length, with
// its code point in cp; 0 when the bytes there are ASCII or not valid UTF-8.
std::size_t DecodeMultibyteAt(std::string_view s, std::size_t i, char32_t& cp);

// Cells a character takes: 2 for East Asian wide and full-width
// characters, 0 for combining and other zero-width marks, else 1.
int CharColumns(char32_t cp);

// True for the C1 controls (80h-9Fh) and the other code points a terminal
// must not be sent as text (line and paragraph separators).
bool IsControlCodePoint(char32_t cp);

// The cells PrintNameAt gives a name text when no wide character meets the
// end of a row.
int NameColumns(std::string_view text);
// The longest end of a name text that takes at most `columns` cells, cut
// only between characters.
std::string_view NameTail(std::string_view text, int columns);

}  // namespace morv

#endif  // MORV_DOS_CONSOLE_CHAR_WIDTH_H_
