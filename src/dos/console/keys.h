// The key parser: turns the bytes read from a terminal's keyboard into
// keys. Pure: no I/O; a sequence cut between two reads goes on in the next.
//
// F10 is ESC [ 2 1 ~. Every other byte outside a sequence is a key of its
// own; ESC [ with its parameter bytes (20h-3Fh) and the byte that ends them,
// ESC O and one byte, and ESC with one other byte (Alt + key) are one key
// each. An ESC followed by another ESC is the Esc key, the second one
// starting a new sequence; an ESC after which nothing comes for a while is
// the Esc key (EscapeTimedOut).
#ifndef MORV_DOS_CONSOLE_KEYS_H_
#define MORV_DOS_CONSOLE_KEYS_H_

#include <string_view>
#include <vector>

namespace morv {

enum class Key { kOther, kF10 };

class KeyParser {
 public:
  // Appends to keys each key the bytes complete.
  void Feed(std::string_view bytes, std::vector<Key>& keys);
  // True while a lone ESC waits for the byte after it.
  bool AwaitingEscape() const { return state_ == kEscape; }
  // Nothing came after the ESC: appends the Esc key (when one was waiting).
  void EscapeTimedOut(std::vector<Key>& keys);

 private:
  enum State { kText, kEscape, kCsi, kSs3 };
  void FeedByte(unsigned char b, std::vector<Key>& keys);
  void FeedEscaped(unsigned char b, std::vector<Key>& keys);
  void FeedCsi(unsigned char b, std::vector<Key>& keys);

  State state_ = kText;
  char params_[16] = {};  // the parameter bytes of a CSI sequence
  int nparams_ = 0;
};

}  // namespace morv

#endif  // MORV_DOS_CONSOLE_KEYS_H_
