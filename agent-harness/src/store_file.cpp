#include "agent-harness/src/store_file.hpp"

#include <fmt/format.h>

#include "platform/fs/path.hpp"
#include "platform/fs/publish.hpp"

namespace vorn::harness {
namespace {

// A content-addressed file: synced, moved only to a free name, its directory
// synced later for everything the store published (FrameStore::sync_published).
const fs::PublishOptions kContentFile{
    .temporary = {.name = std::string(kTemporaryPrefix), .random_suffix = true, .locked = true},
    .replace = false,
    .sync_file = true,
    .sync_directory = false,
};

HarnessError path_failure(const std::string& path, std::string_view reason) {
  return HarnessError::storage(fmt::format("{}: {}", path, reason));
}

// What an occupied address holds compared with what was to be written there.
// Equal bytes are success; `differs` names the failure otherwise.
std::expected<void, HarnessError> compare_occupant(fs::Env& env, const std::string& path, std::string_view bytes,
                                                   std::uint64_t limit, std::string_view differs) {
  auto existing = read_store_file(env, path, limit);
  if (!existing) return std::unexpected(path_failure(path, store_read_error_text(existing.error(), limit)));
  if (*existing != bytes) return std::unexpected(path_failure(path, differs));
  return {};
}

}  // namespace

std::expected<std::string, fs::ReadError> read_store_file(fs::Env& env, const std::string& path,
                                                          std::uint64_t limit) {
  std::string bytes;
  if (auto read = env.read_file(path, fs::ReadOptions{.cap = limit, .size_is_final = true}, bytes); !read) {
    return std::unexpected(read.error());
  }
  return bytes;
}

std::string store_read_error_text(const fs::ReadError& error, std::uint64_t limit) {
  switch (error.kind) {
    case fs::ReadError::Kind::os: return fs::OsError{error.code}.display();
    case fs::ReadError::Kind::not_regular: return "record is not a regular file";
    case fs::ReadError::Kind::too_large: return fmt::format("record bytes exceed limit {}", limit);
  }
  return {};
}

std::expected<void, HarnessError> write_store_file(fs::Env& env, const std::string& path, std::string_view bytes,
                                                   std::uint64_t limit) {
  if (!fs::parent_path(path, fs::ParentRule::dot_is_a_name)) {
    return std::unexpected(HarnessError::storage("store has no parent"));
  }

  // Content addressing: whatever already carries the name must be these bytes.
  if (env.status(path)) {
    return compare_occupant(env, path, bytes, limit, "occupied content address contains different bytes");
  }

  auto published = fs::publish_file(env, path, bytes, kContentFile);
  if (published) return {};
  const fs::PublishError& failure = published.error();
  if (failure.stage != fs::PublishError::Stage::rename || failure.error.code != EEXIST) {
    return std::unexpected(path_failure(path, failure.display()));
  }
  // Another writer published the address first.
  return compare_occupant(env, path, bytes, limit, "content address collision");
}

void remove_abandoned_store_files(fs::Env& env, const std::string& root, const std::string& heads) {
  (void)fs::remove_abandoned_temporaries(env, root, kTemporaryPrefix);
  if (auto directory = env.open_directory(heads, fs::LastLink::refuse)) {
    (void)fs::remove_abandoned_temporaries(**directory, ".", kTemporaryPrefix);
  }
}

}  // namespace vorn::harness
