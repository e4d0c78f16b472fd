#include "archive/arj/arj_decode.h"

#include <string>

namespace morv {

Status DecodeArjMember(ByteSource& source, const FormatMember& member, DecodeOutput& out,
                       const DecodeLimits& limits) {
  if (member.encrypted) return Status::NotFound(source.Name(), "member is encrypted");
  if (member.split()) return Status::NotFound(source.Name(), "member is split across volumes");
  if (member.is_directory) return Status::OK();
  SourceRange in(source, member.data_offset, member.compressed_size);
  MemberSink sink(out, limits, source.Name(), member.uncompressed_size.value_or(0));
  switch (member.method) {
    case 0:
      MORV_RETURN_IF_ERROR(CopyStored(in, sink));
      break;
    case 1:
    case 2:
    case 3:
      MORV_RETURN_IF_ERROR(DecodeArjHuffman(in, sink));
      break;
    case 4:
      MORV_RETURN_IF_ERROR(DecodeArjFastest(in, sink));
      break;
    default:
      return Status::NotFound(source.Name(),
                              "ARJ method " + std::to_string(member.method) + " has no decoder");
  }
  return sink.Finish(std::nullopt, member.crc32);
}

}  // namespace morv
