// Grouping by content, the core of --dupes: archives (and plain files, one
// member each) that hold the same members, and those whose every member
// (CRC and size) is also in a larger one. Works by sorting, never by
// comparing every pair: memory is a few dozen bytes per record.
#ifndef MORV_FIND_DUPES_H_
#define MORV_FIND_DUPES_H_

#include <cstdint>
#include <vector>

namespace morv {

// One catalogued member of archive number Archive (0 to archives - 1).
// Members equal in all four fields are one member (the same archive
// catalogued twice). NameHash: a hash of the member's name and date.
struct ContentItem {
  std::uint32_t Archive = 0;
  std::uint32_t Crc = 0;
  std::uint32_t NameHash = 0;
  std::uint64_t Size = 0;  // 0 when unknown
};

struct ContentGroup {
  enum Kind { kIdentical, kContained };
  Kind Type = kIdentical;
  // kIdentical: the archives of the same multiset of (CRC, size), in
  // archive number order. kContained: the container first, then every
  // archive with fewer members whose members (CRC and size) it all holds (and for which it is
  // the container with the most members, ties to the lower number).
  std::vector<std::uint32_t> Archives;
};

// An archive whose rarest member CRC is in more archives than this is not
// looked at for containment (a member found everywhere says little).
constexpr std::size_t kMaxContainerCandidates = 4096;

// The groups, identical ones first, each kind in order of its first
// archive. members[a] receives the member count of archive a. items is
// sorted and its repeats removed.
std::vector<ContentGroup> GroupByContent(std::vector<ContentItem>& items, std::uint32_t archives,
                                         std::vector<std::uint32_t>* members);

}  // namespace morv

#endif  // MORV_FIND_DUPES_H_
