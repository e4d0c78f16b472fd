// Lines of a text file opened with DosOpen.
#ifndef MORV_DOS_FILEUTIL_TEXT_READER_H_
#define MORV_DOS_FILEUTIL_TEXT_READER_H_

#include <cstddef>
#include <string>

#include "dos/fileutil/file_io.h"

namespace morv {

// Reads the next line of a text file opened with DosOpen. Lines end in LF or
// CR LF; the CR before the LF and a ^Z end-of-file mark are not part of any
// line, nor is a UTF-8 byte order mark (EF BB BF) that opens the file. A
// last line without a line end is a line. Returns 0 with the line,
// kErrNoMoreFiles at the end of the file, or a DOS code on a read error.
struct TextReader {
  DosFile* file = nullptr;
  std::string buffer;
  std::size_t pos = 0;
  bool eof = false;
  bool started = false;  // the first block has been read
};
int ReadTextLine(TextReader& reader, std::string& line);
// True when no further line can be read.
bool TextAtEnd(TextReader& reader);

}  // namespace morv

#endif  // MORV_DOS_FILEUTIL_TEXT_READER_H_
