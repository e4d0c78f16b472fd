#include "catalogue/record_details.h"

namespace morv {

std::unique_ptr<RecordDetails> OpenRecordDetails(const CataloguePaths&) {
  return std::make_unique<NoRecordDetails>();
}

}  // namespace morv
