// NestedBox: an archive whose members the nested pass looks into and
// extracts, whatever its format: a ZIP archive (or self-extracting
// program) through its central directory and the ZIP decoders, any other
// format through its reader's walk and its decoders (FormatDecoder).
#ifndef MORV_ARCHIVE_INTAKE_NESTED_BOX_H_
#define MORV_ARCHIVE_INTAKE_NESTED_BOX_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/intake/intake_internal.h"
#include "archive/zip/central_directory.h"
#include "archive/zip/member_extract.h"

namespace morv::intake_internal {

class NestedBox {
 public:
  // One member with content, as the archive states it.
  struct Member {
    std::string name;                   // stored name, with its folders
    std::optional<std::uint32_t> crc;   // CRC-32, where stated
    std::optional<std::uint64_t> size;  // uncompressed size, where stated
    const CentralEntry* zip = nullptr;  // a ZIP archive's entry
    FormatMember format;                // another format's member
    std::size_t index = 0;              // its place in the walk (from 0)
  };

  NestedBox();
  ~NestedBox();
  NestedBox(const NestedBox&) = delete;
  NestedBox& operator=(const NestedBox&) = delete;

  // Opens the archive at path (DOS form): a ZIP archive when format is
  // ArchiveFormat::kZip, else that format's archive beginning at start
  // (name: what its listing was given, ListFormatSource's).
  // allowance bounds what a gzip file's content may inflate to. readable()
  // is false when it cannot be opened or its members cannot be walked to
  // the end (those walked before damage stand).
  void Open(std::string_view path, std::string_view name, ArchiveFormat format, std::uint64_t start,
            std::uint64_t allowance);
  [[nodiscard]] bool readable() const { return readable_; }
  // Every member with content, in the order stored.
  [[nodiscard]] const std::vector<Member>& members() const { return members_; }

  // The member a listing set aside (by name or to be looked into by its
  // bytes): the same stored name, the same place among members of that
  // name (when its CRC-32 agrees or none is stated, else the first of that
  // name and CRC-32). nullptr when there is none.
  [[nodiscard]] const Member* Find(const NestedMember& m);

  // The member's first bytes, at most n (fewer when it is shorter); empty
  // when they cannot be had (no decoder, damage).
  std::vector<std::uint8_t> Prefix(const Member& m, std::size_t n);

  // Extracts the member into output_path (created; it must not exist),
  // never more than bound bytes, with ExtractMember's outcomes and
  // contract; stop is asked between blocks. *crc is the CRC-32 of what
  // came out (when kExtracted).
  ExtractResult Extract(const Member& m, std::string_view output_path, std::uint64_t bound,
                        const std::function<bool()>& stop, std::uint32_t* crc);

  struct State;

 private:
  void OpenZip(std::string_view path);
  void OpenFormat(std::string_view name, ArchiveFormat format, std::uint64_t start,
                  std::uint64_t allowance);

  std::unique_ptr<State> state_;
  std::vector<Member> members_;
  // The members whose name is a nested archive's, by stored name, in order.
  std::unordered_map<std::string, std::vector<const Member*>> by_name_;
  // Every other member by stored name, made when first asked for.
  std::unordered_map<std::string, std::vector<const Member*>> others_;
  bool others_made_ = false;
  bool readable_ = false;
  bool zip_ = true;
};

}  // namespace morv::intake_internal

#endif  // MORV_ARCHIVE_INTAKE_NESTED_BOX_H_
