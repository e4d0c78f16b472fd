// Test helper (header only): a scratch directory holding a MORV.DB, a second
// connection that reads it the way another program would, the sqlite3 shell,
// and records made up for tests.
#ifndef MORV_CATALOGUE_EXTENDED_TEST_EXTENDED_H_
#define MORV_CATALOGUE_EXTENDED_TEST_EXTENDED_H_

#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "catalogue/extended/extended_catalogue.h"
#include "dos/fileutil/test_tempdir.h"

namespace morv::testing_extended {

// A connection of its own, read-only, to the database file at host.
class Reader {
 public:
  explicit Reader(const std::string& host) {
    if (sqlite3_open_v2(host.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << host << " for reading";
    }
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  ~Reader() { sqlite3_close(db_); }

  // The first column of the first row of sql as an integer (-1: no row).
  std::int64_t Int(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::int64_t value = -1;
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    } else if (sqlite3_step(stmt) == SQLITE_ROW) {
      value = sqlite3_column_int64(stmt, 0);
    }
    sqlite3_finalize(stmt);
    return value;
  }
  std::int64_t Int(const std::string& sql) { return Int(sql.c_str()); }
  // The same as bytes ("<null>" for NULL, "<none>" for no row).
  std::string Bytes(const char* sql) {
    sqlite3_stmt* stmt = nullptr;
    std::string value = "<none>";
    if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
    } else if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
      value = sqlite3_column_type(stmt, 0) == SQLITE_NULL
                  ? "<null>"
                  : std::string(data == nullptr ? "" : data,
                                static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    return value;
  }
  std::string Bytes(const std::string& sql) { return Bytes(sql.c_str()); }

 private:
  sqlite3* db_ = nullptr;
};

// True when the sqlite3 shell can be run.
inline bool HaveShell() { return std::system("sqlite3 -version >/dev/null 2>&1") == 0; }

// What the sqlite3 shell prints for sql (no single quotes in it) on the
// database at host (a path without single quotes), lines joined by "\n".
inline std::string Shell(const std::string& host, const std::string& sql) {
  const std::string command = "sqlite3 -batch '" + host + "' '" + sql + "'";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    pclose(pipe);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The spans of record_spans as "file:first-last" texts by first record,
// joined by spaces.
inline constexpr const char kSpansSql[] =
    "SELECT coalesce(group_concat(file_id || ':' || first_record || '-' || last_record, ' '), '')"
    " FROM (SELECT * FROM record_spans ORDER BY first_record)";

// A record of CRC crc numbered n, with the key crc + "0007".
inline RecordEntry MakeRecord(std::int64_t n, const std::string& crc = "1A2B3C4D") {
  RecordEntry record;
  record.record_number = n;
  record.crc = crc;
  record.key = crc + "0007";
  record.full_name = "DIR/FILE" + std::to_string(n) + ".TXT";
  record.uncompressed_size = 1000 + n;
  record.compressed_size = 500 + n;
  record.method = 8;
  return record;
}

inline FileFacts MakeFile(const std::string& host_path, FileKind kind = FileKind::kZip) {
  FileFacts facts;
  facts.host_path = host_path;
  facts.dos_path = "C:" + DosPathFromHost(host_path);
  facts.size = 4096;
  facts.mtime_ns = 1'700'000'000'123'456'789;
  facts.kind = kind;
  return facts;
}

// A scratch directory with the database path in both forms.
class ExtendedTest : public testdir::TempDirTest {
 protected:
  std::string DbDos() const { return Dos("MORV.DB"); }
  std::string DbHost() const { return Host("MORV.DB"); }
};

}  // namespace morv::testing_extended

#endif  // MORV_CATALOGUE_EXTENDED_TEST_EXTENDED_H_
