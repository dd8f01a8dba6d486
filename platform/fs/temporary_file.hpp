#pragma once
// Temporary files beside the file they will become: created exclusively under
// a fresh random name, so a leftover or a planted file is never reused.

#include <sys/types.h>

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/fs/env.hpp"

namespace vorn::fs {

struct TemporaryFileError {
  OsError error;
  // Every name drawn was taken: the error is EEXIST.
  bool names_exhausted = false;

  // "too many temporary files exist" when the names ran out, else the system error's text.
  std::string display() const;
};

struct TemporaryFile {
  std::string path;
  std::unique_ptr<WritableFile> file;
};

// How many names a temporary file tries before giving up.
inline constexpr int kTemporaryNameAttempts = 128;

// Creates a new file in `directory` named `prefix` followed by six random
// letters and digits. A name that is taken draws another one.
std::expected<TemporaryFile, TemporaryFileError> create_temporary_file(Env& env, std::string_view directory,
                                                                       std::string_view prefix, mode_t mode = 0666);

// Creates a temporary file as above, writes `contents` to it, syncs it when
// `durable` and closes it, then gives its path for the rename that publishes
// it. On failure the file is removed again.
std::expected<std::string, TemporaryFileError> write_temporary_file(Env& env, std::string_view directory,
                                                                    std::string_view prefix,
                                                                    std::string_view contents, bool durable,
                                                                    mode_t mode = 0666);

}  // namespace vorn::fs
