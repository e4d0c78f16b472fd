/*
 * Groups archives by the CRCs and sizes of their members, first into classes of identical content,
 * then by which class holds another's members. The items are sorted and stripped of repeats, and
 * an offset table marks each archive's range; every later comparison walks these sorted ranges.
 * Classes are represented by their first archive, so containment is worked out once per class and
 * not once per archive. An index from CRC to classes keeps the search for a container to the few
 * classes that could qualify.
 */
#include "find/dupes.h"

#include <algorithm>
#include <tuple>

namespace morv {
namespace {

// The field order matters: Archive first puts an archive's items side by side, Crc and Size next
// give the order that Same, Less and CrcSets depend on. NameHash comes last and serves only to
// tell repeats from separate members.
auto Fields(const ContentItem& i) { return std::tie(i.Archive, i.Crc, i.Size, i.NameHash); }

// The items of each archive: [begin[a], begin[a + 1]).
struct Layout {
  // A reference to the caller's vector: begin holds positions in it, so the items must not be
  // reordered or resized while a Layout is in use.
  const std::vector<ContentItem>& items;
  std::vector<std::uint32_t> begin;

  std::uint32_t Count(std::uint32_t a) const { return begin[a + 1] - begin[a]; }
  // Same multiset of (CRC, size).
  bool Same(std::uint32_t a, std::uint32_t b) const {
    // Both ranges are sorted by CRC and size, so comparing them position by position compares the
    // multisets. Names are ignored: an archive with renamed members still matches. Two archives
    // without items are the same.
    return Count(a) == Count(b) &&
           std::equal(items.begin() + begin[a], items.begin() + begin[a + 1],
                      items.begin() + begin[b], [](const ContentItem& x, const ContentItem& y) {
                        return x.Crc == y.Crc && x.Size == y.Size;
                      });
  }
  // Orders by member count first, then by the (CRC, size) sequence. Neither is less exactly when
  // Same holds, which is what puts identical archives next to each other after sorting.
  bool Less(std::uint32_t a, std::uint32_t b) const {
    if (Count(a) != Count(b)) return Count(a) < Count(b);
    return std::lexicographical_compare(items.begin() + begin[a], items.begin() + begin[a + 1],
                                        items.begin() + begin[b], items.begin() + begin[b + 1],
                                        [](const ContentItem& x, const ContentItem& y) {
                                          return std::tie(x.Crc, x.Size) < std::tie(y.Crc, y.Size);
                                        });
  }
};

// The classes of identical archives: class_of[a], and each class's
// archives in number order.
void IdenticalClasses(const Layout& layout, std::uint32_t archives,
                      std::vector<std::uint32_t>* class_of,
                      std::vector<std::vector<std::uint32_t>>* classes) {
  std::vector<std::uint32_t> order(archives);
  for (std::uint32_t a = 0; a < archives; ++a) order[a] = a;
  // The archive number breaks ties, so each class lists its archives in ascending order and its
  // element 0 is the lowest, as ContainerOf and GroupByContent expect.
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return layout.Less(a, b) || (!layout.Less(b, a) && a < b);
  });
  class_of->assign(archives, 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Comparing with the previous archive is enough, since identical ones are adjacent in order.
    if (i == 0 || !layout.Same(order[i - 1], order[i])) classes->emplace_back();
    classes->back().push_back(order[i]);
    (*class_of)[order[i]] = static_cast<std::uint32_t>(classes->size() - 1);
  }
}

// A member as containment compares it: CRC and size (0 when unknown).
struct MemberKey {
  std::uint32_t Crc;
  std::uint64_t Size;
  bool operator<(const MemberKey& o) const { return std::tie(Crc, Size) < std::tie(o.Crc, o.Size); }
  bool operator==(const MemberKey& o) const = default;
};

// The distinct members (CRC and size) of each class (its first archive's),
// sorted.
struct CrcSets {
  std::vector<MemberKey> crcs;
  std::vector<std::uint32_t> begin;
  // With the CRC in the high half, sorting brings the classes of one CRC together: CRC 0x10 in
  // class 3 becomes 0x1000000003.
  std::vector<std::uint64_t> postings;  // CRC << 32 | class, sorted

  CrcSets(const Layout& layout, const std::vector<std::vector<std::uint32_t>>& classes) {
    for (std::uint32_t c = 0; c < classes.size(); ++c) {
      begin.push_back(static_cast<std::uint32_t>(crcs.size()));
      const std::uint32_t a = classes[c][0];
      for (std::uint32_t i = layout.begin[a]; i < layout.begin[a + 1]; ++i) {
        const MemberKey key{layout.items[i].Crc, layout.items[i].Size};
        // The size check keeps the first key of a class from being compared with the last key of
        // the class before it.
        if (crcs.size() > begin.back() && crcs.back() == key) continue;
        // One posting per CRC of the class (its sizes follow each other).
        if (crcs.size() == begin.back() || crcs.back().Crc != key.Crc)
          postings.push_back(static_cast<std::uint64_t>(key.Crc) << 32 | c);
        crcs.push_back(key);
      }
    }
    // The closing offset, so that begin[c + 1] is valid for the last class too.
    begin.push_back(static_cast<std::uint32_t>(crcs.size()));
    std::sort(postings.begin(), postings.end());
  }
  // The postings of one CRC.
  std::pair<const std::uint64_t*, const std::uint64_t*> Of(std::uint32_t crc) const {
    const std::uint64_t lo = static_cast<std::uint64_t>(crc) << 32;
    const auto first = std::lower_bound(postings.begin(), postings.end(), lo);
    const auto last = std::lower_bound(first, postings.end(), lo + (1ull << 32));
    return {postings.data() + (first - postings.begin()),
            postings.data() + (last - postings.begin())};
  }
  // Compares distinct keys, so how often a member repeats does not matter: {A, A} is included in
  // {A, B, C}. A size of 0 matches only another 0.
  bool Includes(std::uint32_t big, std::uint32_t small) const {
    return std::includes(crcs.begin() + begin[big], crcs.begin() + begin[big + 1],
                         crcs.begin() + begin[small], crcs.begin() + begin[small + 1]);
  }
};

// The container of class c: the class of the most members (ties: the
// lower first archive) that holds all its CRCs and has more members;
// c itself when there is none.
std::uint32_t ContainerOf(std::uint32_t c, const CrcSets& sets, const Layout& layout,
                          const std::vector<std::vector<std::uint32_t>>& classes) {
  // Whatever holds all of c's members also holds its rarest CRC, so only the classes posted under
  // that one need the full comparison.
  std::pair<const std::uint64_t*, const std::uint64_t*> rarest{nullptr, nullptr};
  for (std::uint32_t i = sets.begin[c]; i < sets.begin[c + 1]; ++i) {
    const auto range = sets.Of(sets.crcs[i].Crc);
    if (rarest.first == nullptr || range.second - range.first < rarest.second - rarest.first)
      rarest = range;
  }
  // c is also returned when it has no members, or when even its rarest CRC occurs in more than
  // kMaxContainerCandidates classes; the limit bounds the work per class.
  if (rarest.first == nullptr ||
      static_cast<std::size_t>(rarest.second - rarest.first) > kMaxContainerCandidates)
    return c;
  const std::uint32_t own = layout.Count(classes[c][0]);
  std::uint32_t best = c, best_count = own;
  for (const std::uint64_t* p = rarest.first; p != rarest.second; ++p) {
    // The cast drops the CRC in the high half and leaves the class number.
    const auto b = static_cast<std::uint32_t>(*p);
    const std::uint32_t count = layout.Count(classes[b][0]);
    // Requiring strictly more members means two classes can never contain each other.
    if (b == c || count <= own || !sets.Includes(b, c)) continue;
    if (count > best_count || (count == best_count && classes[b][0] < classes[best][0])) {
      best = b;
      best_count = count;
    }
  }
  return best;
}

}  // namespace

// Sorts items in place and removes repeats, so the caller's vector is changed. Each Archive must
// be below archives, as it indexes the offset table. The counts put in *members are those left
// after the repeats are gone.
std::vector<ContentGroup> GroupByContent(std::vector<ContentItem>& items, std::uint32_t archives,
                                         std::vector<std::uint32_t>* members) {
  std::sort(items.begin(), items.end(),
            [](const ContentItem& a, const ContentItem& b) { return Fields(a) < Fields(b); });
  items.erase(std::unique(items.begin(), items.end(),
                          [](const ContentItem& a, const ContentItem& b) {
                            return Fields(a) == Fields(b);
                          }),
              items.end());
  Layout layout{items, std::vector<std::uint32_t>(archives + 1, 0)};
  for (const ContentItem& i : items) ++layout.begin[i.Archive + 1];
  // Running sums turn counts into offsets: counts 2, 0, 3 stand as 0, 2, 0, 3 and become 0, 2, 2,
  // 5, so archive 1 has the empty range [2, 2).
  for (std::uint32_t a = 0; a < archives; ++a) layout.begin[a + 1] += layout.begin[a];
  members->resize(archives);
  for (std::uint32_t a = 0; a < archives; ++a) (*members)[a] = layout.Count(a);

  std::vector<std::uint32_t> class_of;
  std::vector<std::vector<std::uint32_t>> classes;
  IdenticalClasses(layout, archives, &class_of, &classes);
  std::vector<ContentGroup> groups;
  for (const auto& c : classes)
    if (c.size() > 1) groups.push_back({ContentGroup::kIdentical, c});
  const CrcSets sets(layout, classes);
  std::vector<std::vector<std::uint32_t>> held(classes.size());  // container -> classes
  // A class goes to one container at most, the largest: with {A}, {A, B} and {A, B, C}, both
  // smaller ones land under the third.
  for (std::uint32_t c = 0; c < classes.size(); ++c)
    if (const std::uint32_t b = ContainerOf(c, sets, layout, classes); b != c) held[b].push_back(c);
  for (std::uint32_t b = 0; b < classes.size(); ++b) {
    if (held[b].empty()) continue;
    // The container's first archive leads the group and stays outside the sort below; its
    // identical copies appear only in their own identical group.
    ContentGroup g{ContentGroup::kContained, {classes[b][0]}};
    std::vector<std::uint32_t> inside;
    for (std::uint32_t c : held[b])
      inside.insert(inside.end(), classes[c].begin(), classes[c].end());
    std::sort(inside.begin(), inside.end());
    g.Archives.insert(g.Archives.end(), inside.begin(), inside.end());
    groups.push_back(std::move(g));
  }
  auto first = [](const ContentGroup& g) { return g.Archives[0]; };
  std::stable_sort(groups.begin(), groups.end(), [&](const ContentGroup& a, const ContentGroup& b) {
    return std::make_tuple(a.Type, first(a)) < std::make_tuple(b.Type, first(b));
  });
  return groups;
}

}  // namespace morv
