// The catalogue check: verifies the three files from their bytes, without
// the index routines, so that it can judge an index those routines would
// refuse or misread: index header, node grid, key order, node fill, leaf
// depth, free list, nodes in neither, and every key's record and path.
#ifndef MORV_CATALOGUE_CHECK_H_
#define MORV_CATALOGUE_CHECK_H_

#include <functional>
#include <string>

#include "catalogue/location.h"
#include "dos/base/status.h"

namespace morv {

// Receives each line of the check's findings, in order.
using CheckLineSink = std::function<void(const std::string& line)>;

// Checks the catalogue. Gives one line per problem to sink (after the
// tenth node in neither the tree nor the free list, one line for the rest),
// and "note: " lines for findings that are no problem: records named by no
// key, and files that grew during the check (a build run was writing them).
// *problems = the number of problems (0 = sound). An IoError when a file
// cannot be opened (its host name and the reason).
Status CheckCatalogue(const CataloguePaths& paths, const CheckLineSink& sink, long* problems);

}  // namespace morv

#endif  // MORV_CATALOGUE_CHECK_H_
