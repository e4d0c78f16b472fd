// An archive's test (option "T") run ahead: a worker of the read-ahead
// (dos/fileutil/read_ahead.h) walks the archive as the listing will
// (ListingAhead) and decodes every member, as TestZipArchive would on the
// run loop's thread, keeping the walk and the verdict; the run loop takes
// the verdict instead of testing the file itself, and keeps the walk back
// for its listing (KeptAhead). The decoders' working memory is the
// worker's while it runs; what the result holds is the walk and the
// findings' text.
#ifndef MORV_ARCHIVE_ZIP_TEST_AHEAD_H_
#define MORV_ARCHIVE_ZIP_TEST_AHEAD_H_

#include <cstddef>
#include <memory>
#include <string>

#include "archive/zip/listing_ahead.h"
#include "archive/zip/member_check.h"
#include "dos/fileutil/read_ahead.h"

namespace morv {

class TestAhead final : public AheadWork {
 public:
  // The test of the archive named label (as reasons name it, and as
  // OpenArchive is given it, with the filter "*.*"); findings beyond
  // most_bytes of text, and a walk beyond listing_bytes, are not served;
  // the walk keeps the first bytes keep_head says so of (ListingAhead).
  TestAhead(std::string label, std::size_t most_bytes, std::size_t listing_bytes,
            HeadHint keep_head = nullptr);

  std::size_t MostBytes() const override { return most_bytes_ + listing_->MostBytes(); }
  // Walks and tests the open file. False (nothing to serve) when a read
  // failed, go_on said stop, or the findings came to more than most_bytes.
  // A walk that cannot be served is dropped alone (TakeListing gives none).
  bool Run(DosFile& file, const CrcGoOn& go_on) override;
  std::size_t HeldBytes() const override { return held_bytes_; }

  const ArchiveTestResult& Result() const { return result_; }
  // The walk, once (nullptr when it could not be served).
  std::unique_ptr<ListingAhead> TakeListing() { return std::move(listing_); }

 private:
  std::string label_;
  std::size_t most_bytes_;
  std::size_t held_bytes_ = 0;
  ArchiveTestResult result_;
  std::unique_ptr<ListingAhead> listing_;
};

}  // namespace morv

#endif  // MORV_ARCHIVE_ZIP_TEST_AHEAD_H_
