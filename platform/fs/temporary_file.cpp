/*
 * Creates a file named by a prefix and six random characters in a directory, drawing another name
 * while the drawn one is taken. write_temporary_file also writes, optionally syncs and closes the
 * file. It removes the file again on any failure and otherwise gives back its path, for a rename
 * that the caller performs.
 */
#include "platform/fs/temporary_file.hpp"

#include <array>
#include <cstdint>

#include "platform/fs/path.hpp"
#include "platform/fs/system_random.hpp"

namespace vorn::fs {
namespace {

constexpr std::string_view kNameAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kRandomLength = 6;

// Each random byte maps to a character by remainder: byte 70 gives 70 % 62 = 8, the letter I.
std::expected<std::string, OsError> random_suffix() {
  std::array<std::uint8_t, kRandomLength> bytes;
  if (auto filled = fill_system_random(bytes); !filled) return std::unexpected(filled.error());
  std::string suffix;
  // The slight bias of the remainder does not matter for names that only
  // need to differ.
  for (const std::uint8_t byte : bytes) suffix.push_back(kNameAlphabet[byte % kNameAlphabet.size()]);
  return suffix;
}

}  // namespace

std::string TemporaryFileError::display() const {
  return names_exhausted ? std::string("too many temporary files exist") : error.display();
}

std::expected<TemporaryFile, TemporaryFileError> create_temporary_file(Env& env, std::string_view directory,
                                                                       std::string_view prefix, mode_t mode) {
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    auto suffix = random_suffix();
    if (!suffix) return std::unexpected(TemporaryFileError{suffix.error()});
    std::string path = join_path(directory, std::string(prefix) + *suffix);
    auto file = env.create_new_file(path, mode);
    if (file) return TemporaryFile{std::move(path), std::move(*file)};
    // Only a taken name draws again; other errors end the loop at once, and 128 taken names give
    // EEXIST with names_exhausted.
    if (file.error().code != EEXIST) return std::unexpected(TemporaryFileError{file.error()});
  }
  return std::unexpected(TemporaryFileError{OsError{EEXIST}, true});
}

std::expected<std::string, TemporaryFileError> write_temporary_file(Env& env, std::string_view directory,
                                                                    std::string_view prefix,
                                                                    std::string_view contents, bool durable,
                                                                    mode_t mode) {
  auto temporary = create_temporary_file(env, directory, prefix, mode);
  if (!temporary) return std::unexpected(temporary.error());
  auto written = temporary->file->append(contents);
  // Each step runs only after the previous one succeeded, so `written` holds the first failure.
  if (written && durable) written = temporary->file->sync();
  if (written) written = temporary->file->close();
  if (!written) {
    temporary->file.reset();
    (void)env.remove_file(temporary->path);
    return std::unexpected(TemporaryFileError{written.error()});
  }
  // The path moves out; the handle, already closed, is destroyed with `temporary`.
  return std::move(temporary->path);
}

}  // namespace vorn::fs
