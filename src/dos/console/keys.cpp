/*
 * Splits keyboard bytes into keys with a four-state machine. Feed passes each byte to FeedByte,
 * which acts on state_ and leaves the longer sequences to FeedEscaped and FeedCsi. A key is
 * appended only once its last byte is known, and state_ carries an unfinished sequence over to the
 * next call.
 */
#include "dos/console/keys.h"

namespace morv {
namespace {

constexpr unsigned char kEsc = 0x1B;

// Parameter and intermediate bytes of a CSI sequence; any other byte ends it.
bool InCsiBody(unsigned char b) { return b >= 0x20 && b <= 0x3F; }

}  // namespace

void KeyParser::Feed(std::string_view bytes, std::vector<Key>& keys) {
  for (char ch : bytes) FeedByte(static_cast<unsigned char>(ch), keys);
}

void KeyParser::EscapeTimedOut(std::vector<Key>& keys) {
  if (state_ != kEscape) return;
  state_ = kText;
  keys.push_back(Key::kOther);
}

void KeyParser::FeedByte(unsigned char b, std::vector<Key>& keys) {
  switch (state_) {
    case kText:
      if (b == kEsc)
        state_ = kEscape;
      else
        keys.push_back(Key::kOther);
      break;
    case kEscape:
      FeedEscaped(b, keys);
      break;
    case kSs3:
      keys.push_back(Key::kOther);
      state_ = kText;
      break;
    case kCsi:
      FeedCsi(b, keys);
      break;
  }
}

void KeyParser::FeedEscaped(unsigned char b, std::vector<Key>& keys) {
  if (b == '[') {
    state_ = kCsi;
    nparams_ = 0;
  } else if (b == 'O') {
    state_ = kSs3;
  } else if (b == kEsc) {
    keys.push_back(Key::kOther);  // Esc, and another sequence begins
  } else {
    keys.push_back(Key::kOther);  // Alt + key
    state_ = kText;
  }
}

void KeyParser::FeedCsi(unsigned char b, std::vector<Key>& keys) {
  if (InCsiBody(b)) {
    // Bytes past the 16th are dropped, yet the sequence still runs to its end, so an overlong one
    // stays a single key.
    if (nparams_ < static_cast<int>(sizeof params_)) params_[nparams_++] = static_cast<char>(b);
    return;
  }
  // The count must be exactly two: 021~ and 21;2~ are other keys.
  const bool f10 = b == '~' && nparams_ == 2 && params_[0] == '2' && params_[1] == '1';
  keys.push_back(f10 ? Key::kF10 : Key::kOther);
  state_ = kText;
}

}  // namespace morv
