/*
 * Builds a ZIP archive with libzip in a temporary directory and returns its bytes.
 */
#pragma once

#include <zip.h>

#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace keldra::test {

// A ZIP archive holding `entries` (a name ending in "/" is a folder).
inline std::vector<std::uint8_t> make_zip(const std::vector<std::pair<std::string, std::string>>& entries) {
  TempDir dir;
  std::string path = (dir / "a.zip").string();
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (const auto& [name, content] : entries) {
    // A folder entry carries no data, so its content string is ignored.
    if (name.ends_with('/')) {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // Passing 0 as the last argument leaves the buffer owned by the caller. libzip reads it only
    // when the archive is closed, so each content string must still be alive at zip_close.
    zip_source_t* s = zip_source_buffer(z, content.data(), content.size(), 0);
    zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
  }
  // The archive is written out only on close, so the file must be read after this call.
  zip_close(z);
  std::string bytes = read_file(path);
  return {bytes.begin(), bytes.end()};
}

}  // namespace keldra::test
