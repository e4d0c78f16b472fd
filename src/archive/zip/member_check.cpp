/*
 * Tests a ZIP archive by decoding its members into a sink that drops the bytes. The directory is
 * read first, then Locate finds where the members' data lies, and only when that raised no finding
 * does decoding begin, in directory order. Failures go into the result as findings while the
 * returned status stays OK; an aborted decode is the exception.
 */
#include "archive/zip/member_check.h"

#include <algorithm>

#include "archive/decode/zip_decode.h"
#include "archive/zip/central_directory.h"
#include "archive/zip/local_steps.h"
#include "archive/zip/member_data.h"

namespace morv {
namespace {

// The content goes nowhere: only its length and CRC-32 count.
class Discard final : public DecodeOutput {
 public:
  Status Write(std::span<const std::uint8_t> /*bytes*/) override { return Status::OK(); }
};

// Falls back to the status's full text, so a finding has a reason even when the message is empty.
std::string Reason(const Status& s) {
  if (!s.message().empty()) return s.message();
  return s.ToString();
}

// The place of every member's data; the first member whose header is
// missing or whose data runs into the next header fails the archive.
Status Locate(ByteSource& source, const CentralDirectory& dir, std::vector<MemberData>& where,
              ArchiveTestResult* result) {
  where.resize(dir.entries.size());
  std::vector<std::pair<std::uint64_t, std::size_t>> order;
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    const Status s = FindMemberData(source, dir, dir.entries[i], &where[i]);
    if (!s.ok()) {
      result->passed = false;
      result->read_error = s.Is(Status::Code::kIoError);
      result->findings.push_back({dir.entries[i].name, Reason(s), true});
      return Status::OK();
    }
    order.emplace_back(where[i].header, i);
  }
  // The directory may list members in another order than they lie in the file. Sorted by header
  // position, comparing neighbours is enough; the index leads back to the name.
  std::sort(order.begin(), order.end());
  for (std::size_t k = 1; k < order.size(); ++k) {
    const MemberData& before = where[order[k - 1].second];
    // With a header at 0, a 5-byte name, no extra field and 100 bytes of data, the data ends at
    // 135: a next header at 135 passes, one at 134 fails. Two entries sharing one header fail too.
    if (before.offset + before.size > order[k].first) {
      result->passed = false;
      result->findings.push_back({dir.entries[order[k - 1].second].name,
                                  "overlapped components (possible zip bomb)", true});
      return Status::OK();
    }
  }
  return Status::OK();
}

}  // namespace

Status TestZipArchive(DosFile& file, std::string_view label, const DecodeLimits& limits,
                      ArchiveTestResult* result) {
  *result = ArchiveTestResult{};
  CentralDirectory dir;
  const Status read = ReadCentralDirectory(file, label, dir);
  if (!read.ok()) {
    result->passed = false;
    result->read_error = read.Is(Status::Code::kIoError);
    result->findings.push_back({{}, Reason(read), true});
    return Status::OK();
  }
  std::uint64_t length = 0;
  if (const int rc = DosLength(file, length); rc != 0) {
    result->passed = false;
    result->read_error = true;
    result->findings.push_back({{}, Reason(Status::IoError(rc, label, "read failed")), true});
    return Status::OK();
  }
  FileSource source(file, length, std::string(label));
  std::vector<MemberData> where;
  MORV_RETURN_IF_ERROR(Locate(source, dir, where, result));
  // Locate returns OK even after a finding, and where is then not filled for all members.
  if (!result->passed) return Status::OK();
  Discard discard;
  for (std::size_t i = 0; i < dir.entries.size(); ++i) {
    const CentralEntry& e = dir.entries[i];
    SourceRange in(source, where[i].offset, where[i].size);
    DecodeResult decoded;
    Status s = DecodeZipMember({e.method, e.flags, e.uncompressed_size, e.crc}, in, discard, limits,
                               &decoded);
    // Leaves before anything is recorded, so a stop does not count as a damaged member.
    if (s.Is(Status::Code::kAborted)) return s;
    if (!s.ok()) {
      result->passed = false;
      result->read_error = result->read_error || s.Is(Status::Code::kIoError);
      result->findings.push_back({e.name, Reason(s), true});
    } else if (!decoded.tested) {
      // An untested member is listed but leaves passed as it was.
      result->findings.push_back({e.name, decoded.not_tested, false});
    }
  }
  return Status::OK();
}

}  // namespace morv
