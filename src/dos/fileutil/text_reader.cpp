// Text lines out of 4 KiB blocks of an open file.
#include "dos/fileutil/text_reader.h"

namespace morv {
namespace {

// Refills the reader's buffer; keeps the unread rest. A ^Z ends the text.
int FillText(TextReader& r) {
  if (r.eof) return 0;
  if (r.file == nullptr) {
    r.eof = true;
    return 0;
  }
  r.buffer.erase(0, r.pos);
  r.pos = 0;
  std::size_t old = r.buffer.size();
  const std::size_t kBlock = 4096;
  r.buffer.resize(old + kBlock);
  std::size_t got = 0;
  int rc = DosRead(*r.file, r.buffer.data() + old, kBlock, got);
  r.buffer.resize(old + got);
  if (rc != 0) return rc;
  // Editors that save UTF-8 put a byte order mark in front; left in, it
  // would stand invisibly before the first path and make it not found.
  if (!r.started) {
    r.started = true;
    if (r.buffer.compare(0, 3, "\xEF\xBB\xBF") == 0) r.buffer.erase(0, 3);
  }
  std::size_t z = r.buffer.find('\x1A', old);
  if (z != std::string::npos) {
    r.buffer.resize(z);
    r.eof = true;
  }
  if (got == 0) r.eof = true;
  return 0;
}

}  // namespace

int ReadTextLine(TextReader& reader, std::string& line) {
  line.clear();
  std::size_t scan = reader.pos;
  for (;;) {
    std::size_t lf = reader.buffer.find('\n', scan);
    if (lf != std::string::npos) {
      std::size_t end = lf;
      if (end > reader.pos && reader.buffer[end - 1] == '\r') --end;
      line.assign(reader.buffer, reader.pos, end - reader.pos);
      reader.pos = lf + 1;
      return 0;
    }
    if (reader.eof) {
      if (reader.pos >= reader.buffer.size()) return kErrNoMoreFiles;
      line.assign(reader.buffer, reader.pos, std::string::npos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      reader.pos = reader.buffer.size();
      return 0;
    }
    std::size_t unread = reader.buffer.size() - reader.pos;
    if (int rc = FillText(reader); rc != 0) return rc;
    scan = reader.pos + unread;
  }
}

bool TextAtEnd(TextReader& reader) {
  while (reader.pos >= reader.buffer.size() && !reader.eof)
    if (FillText(reader) != 0) return true;
  return reader.pos >= reader.buffer.size();
}

}  // namespace morv
