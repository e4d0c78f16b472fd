// Code page 437 and UTF-8: the one table of the PC character set and the
// one UTF-8 encoder of the program. The screen shows CP437 bytes through
// it; names and paths that are valid UTF-8 are shown as they are.
#ifndef MORV_DOS_BASE_CP437_H_
#define MORV_DOS_BASE_CP437_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morv {

// The Unicode code point the PC draws for a CP437 byte (00h as a blank,
// 01h-1Fh and 7Fh as its graphic glyphs).
char32_t Cp437CodePoint(std::uint8_t ch);
// Appends the UTF-8 encoding of a code point (below 110000h).
void AppendUtf8(std::string& out, char32_t cp);
// The UTF-8 text of one CP437 byte (its glyph).
std::string Cp437ToUtf8(std::uint8_t ch);
// Length of the valid UTF-8 sequence at s[i] (1 for ASCII), or 0 when the
// bytes there are not valid UTF-8 (overlong, surrogate, cut short).
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);
// True when the whole text is valid UTF-8.
bool IsValidUtf8(std::string_view s);
// Bytes as text: valid UTF-8 as it is; otherwise each byte below 80h as
// itself and each byte from 80h as its CP437 character.
std::string TextToUtf8(std::string_view bytes);

}  // namespace morv

#endif  // MORV_DOS_BASE_CP437_H_
