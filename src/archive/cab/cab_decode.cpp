// The decoding of cabinet members through libmspack. libmspack reads and
// writes only through the mspack_system it is given; here that system's
// one readable file is the cabinet in the byte source (its position 0 the
// cabinet's start) and its one writable file the member's DecodeOutput, so
// libmspack never touches the host's files. The read and write callbacks
// are where the allowance and the stop flag take effect.
#include <mspack.h>

#include <cstdlib>
#include <cstring>

#include "archive/cab/cab.h"

namespace morv {

struct CabDecoder::State {
  // The file handles libmspack holds: it passes them back to the callbacks.
  struct File : mspack_file {
    State* state = nullptr;
    bool output = false;
    std::uint64_t pos = 0;
  };
  // The system with a way back to this state (mspack_system comes first).
  struct System {
    mspack_system sys;
    State* state;
  };

  ByteSource& source;
  std::uint64_t start;
  System system{};
  mscab_decompressor* decompressor = nullptr;
  mscabd_cabinet* cabinet = nullptr;
  // Of the decoding under way.
  DecodeOutput* out = nullptr;
  const DecodeLimits* limits = nullptr;
  std::uint64_t written = 0;
  Status failed;  // what a callback met, reported in place of libmspack's code

  State(ByteSource& s, std::uint64_t at) : source(s), start(at) {}

  bool Stopped() {
    if (limits != nullptr && limits->Stopped()) {
      failed = Status::Aborted();
      return true;
    }
    return false;
  }

  static State* Of(mspack_file* f) { return static_cast<File*>(f)->state; }

  static mspack_file* Open(mspack_system* self, const char* /*name*/, int mode) {
    State* state = reinterpret_cast<System*>(self)->state;
    if (mode != MSPACK_SYS_OPEN_READ && mode != MSPACK_SYS_OPEN_WRITE) return nullptr;
    auto* f = new File;  // NOLINT: owned by libmspack until Close
    f->state = state;
    f->output = mode == MSPACK_SYS_OPEN_WRITE;
    return f;
  }
  static void Close(mspack_file* f) { delete static_cast<File*>(f); }

  static int Read(mspack_file* file, void* buf, int bytes) {
    auto* f = static_cast<File*>(file);
    State* s = f->state;
    if (f->output || bytes < 0 || s->Stopped()) return -1;
    std::size_t got = 0;
    Status st = s->source.ReadAt(s->start + f->pos, buf, static_cast<std::size_t>(bytes), &got);
    if (!st.ok()) {
      s->failed = st;
      return -1;
    }
    f->pos += got;
    return static_cast<int>(got);
  }

  static int Write(mspack_file* file, void* buf, int bytes) {
    auto* f = static_cast<File*>(file);
    State* s = f->state;
    if (!f->output || bytes < 0 || s->out == nullptr || s->Stopped()) return -1;
    s->written += static_cast<std::uint64_t>(bytes);
    if (s->written > s->limits->allowance) {
      s->failed =
          Status::Corruption(s->source.Name(), "CAB member inflates beyond " +
                                                   std::to_string(s->limits->allowance) + " bytes");
      return -1;
    }
    Status st =
        s->out->Write({static_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(bytes)});
    if (!st.ok()) {
      s->failed = st;
      return -1;
    }
    return bytes;
  }

  static int Seek(mspack_file* file, off_t offset, int mode) {
    auto* f = static_cast<File*>(file);
    const auto size = static_cast<std::int64_t>(f->state->source.Size() - f->state->start);
    std::int64_t base = 0;
    if (mode == MSPACK_SYS_SEEK_CUR) base = static_cast<std::int64_t>(f->pos);
    if (mode == MSPACK_SYS_SEEK_END) base = size;
    const std::int64_t to = base + offset;
    if (f->output || to < 0 || to > size) return -1;
    f->pos = static_cast<std::uint64_t>(to);
    return 0;
  }
  static off_t Tell(mspack_file* f) { return static_cast<off_t>(static_cast<File*>(f)->pos); }
  static void Message(mspack_file* /*f*/, const char* /*format*/, ...) {}
  static void* Alloc(mspack_system* /*self*/, size_t bytes) {
    return std::malloc(bytes);
  }                                            // NOLINT
  static void Free(void* p) { std::free(p); }  // NOLINT
  static void Copy(void* src, void* dst, size_t bytes) { std::memmove(dst, src, bytes); }
};

CabDecoder::CabDecoder(ByteSource& source, std::uint64_t start)
    : state_(std::make_unique<State>(source, start)) {
  mspack_system& sys = state_->system.sys;
  sys.open = State::Open;
  sys.close = State::Close;
  sys.read = State::Read;
  sys.write = State::Write;
  sys.seek = State::Seek;
  sys.tell = State::Tell;
  sys.message = State::Message;
  sys.alloc = State::Alloc;
  sys.free = State::Free;
  sys.copy = State::Copy;
  sys.null_ptr = nullptr;
  state_->system.state = state_.get();
}

CabDecoder::~CabDecoder() {
  if (state_->decompressor != nullptr) {
    if (state_->cabinet != nullptr)
      state_->decompressor->close(state_->decompressor, state_->cabinet);
    mspack_destroy_cab_decompressor(state_->decompressor);
  }
}

Status CabDecoder::Decode(std::size_t index, DecodeOutput& out, const DecodeLimits& limits) {
  State& s = *state_;
  s.failed = Status::OK();
  s.limits = &limits;
  s.out = nullptr;
  if (s.decompressor == nullptr) {
    s.decompressor = mspack_create_cab_decompressor(&s.system.sys);
    if (s.decompressor == nullptr)
      return Status::Corruption(s.source.Name(), "CAB decoder not made");
  }
  if (s.cabinet == nullptr) {
    s.cabinet = s.decompressor->open(s.decompressor, const_cast<char*>("cabinet"));
    if (!s.failed.ok()) return s.failed;
    if (s.cabinet == nullptr) return Status::Corruption(s.source.Name(), "CAB header damaged");
  }
  mscabd_file* file = s.cabinet->files;
  for (std::size_t i = 0; file != nullptr && i < index; ++i) file = file->next;
  if (file == nullptr) return Status::NotFound(s.source.Name(), "no such CAB member");
  if (file->length > limits.allowance)
    return Status::Corruption(s.source.Name(), "CAB member inflates beyond " +
                                                   std::to_string(limits.allowance) + " bytes");
  s.out = &out;
  s.written = 0;
  const int err = s.decompressor->extract(s.decompressor, file, const_cast<char*>("member"));
  s.out = nullptr;
  if (!s.failed.ok()) return s.failed;
  if (err == MSPACK_ERR_OK) return Status::OK();
  const char* why = err == MSPACK_ERR_CHECKSUM ? "CAB data checksum wrong"
                    : err == MSPACK_ERR_DATAFORMAT || err == MSPACK_ERR_DECRUNCH
                        ? "CAB data damaged"
                        : "CAB member not decoded";
  return Status::Corruption(s.source.Name(), std::string(why) + " (" + file->filename + ")");
}

Status DecodeCabMember(ByteSource& source, std::uint64_t start, std::size_t index,
                       DecodeOutput& out, const DecodeLimits& limits) {
  CabDecoder decoder(source, start);
  return decoder.Decode(index, out, limits);
}

}  // namespace morv
