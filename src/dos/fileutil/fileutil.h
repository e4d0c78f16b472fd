// File and system services: the one place where the program meets the host
// file system. Everything above this layer speaks DOS terms: paths are texts
// with "\" as separator (an optional drive "C:" in front), results are small
// integers with 0 for success, DOS error codes for failures.
//
// This header gathers the parts of the layer, one concern each, for the
// callers that use many of them; a caller may include the one it needs.
#ifndef MORV_DOS_FILEUTIL_FILEUTIL_H_
#define MORV_DOS_FILEUTIL_FILEUTIL_H_

#include "dos/base/text.h"
#include "dos/fileutil/crc.h"
#include "dos/fileutil/dir_listing.h"
#include "dos/fileutil/dir_tree.h"
#include "dos/fileutil/errors.h"
#include "dos/fileutil/file_crc.h"
#include "dos/fileutil/file_io.h"
#include "dos/fileutil/file_view.h"
#include "dos/fileutil/host_path.h"
#include "dos/fileutil/system.h"
#include "dos/fileutil/text_reader.h"

#endif  // MORV_DOS_FILEUTIL_FILEUTIL_H_
