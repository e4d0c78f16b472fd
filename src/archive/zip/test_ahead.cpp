/*
 * Runs an archive's test on a worker: the listing's walk comes first, then the decoding of the
 * members, both watching go_on.
 */
#include "archive/zip/test_ahead.h"

namespace morv {

// label_ is declared before listing_ and so is filled first; the walk takes label_ because label
// has been moved from.
TestAhead::TestAhead(std::string label, std::size_t most_bytes, std::size_t listing_bytes,
                     HeadHint keep_head)
    : label_(std::move(label)),
      most_bytes_(most_bytes),
      listing_(std::make_unique<ListingAhead>(label_, "*.*", listing_bytes, keep_head)) {}

bool TestAhead::Run(DosFile& file, const CrcGoOn& go_on) {
  if (!listing_->Run(file, go_on)) {
    if (!go_on()) return false;
    listing_.reset();  // the listing reads the file itself
  }
  DecodeLimits limits;
  // poll answers whether to stop, go_on whether to continue, hence the negation.
  limits.poll = [&go_on] { return !go_on(); };
  if (!TestZipArchive(file, label_, limits, &result_).ok() || result_.read_error) return false;
  held_bytes_ = sizeof(*this) + label_.size() + (listing_ ? listing_->HeldBytes() : 0);
  for (const MemberFinding& f : result_.findings)
    held_bytes_ += sizeof(f) + f.name.size() + f.reason.size();
  return held_bytes_ <= MostBytes();
}

}  // namespace morv
