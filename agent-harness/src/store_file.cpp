#include "agent-harness/src/store_file.hpp"

#include <fmt/format.h>

#include "platform/fs/path.hpp"
#include "platform/fs/temporary_file.hpp"

namespace vorn::harness {
namespace {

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
  const auto parent = fs::parent_path(path, fs::ParentRule::dot_is_a_name);
  if (!parent) return std::unexpected(HarnessError::storage("store has no parent"));
  const std::string directory = parent->empty() ? std::string(".") : std::string(*parent);

  // Content addressing: whatever already carries the name must be these bytes.
  if (env.status(path)) {
    return compare_occupant(env, path, bytes, limit, "occupied content address contains different bytes");
  }

  auto temporary = fs::write_temporary_file(env, directory, kTemporaryPrefix, bytes, /*durable=*/true);
  if (!temporary) return std::unexpected(path_failure(path, temporary.error().display()));
  if (auto moved = env.rename_exclusive(*temporary, path); !moved) {
    (void)env.remove_file(*temporary);
    if (moved.error().code != EEXIST) return std::unexpected(path_failure(path, moved.error().display()));
    // Another writer published the address first.
    if (auto same = compare_occupant(env, path, bytes, limit, "content address collision"); !same) return same;
  }
  return {};
}

}  // namespace vorn::harness
