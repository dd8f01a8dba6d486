#include "vorn-core/src/load/migration.hpp"

#include <sys/stat.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "platform/fs/posix_env.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-core/src/load/config_lock.hpp"
#include "vorn-core/src/load/durable_replace.hpp"
#include "vorn-core/src/load/old_labels.hpp"

namespace vorn::core::load {
namespace {

std::atomic<bool> lock_warning_given{false};

constexpr std::uint8_t kNotice = 1;
constexpr std::uint8_t kWarning = 2;
constexpr std::string_view kNotSaved = "config changes from this command were not saved";

struct Locked {
  std::string canonical;
  ConfigLock lock;
};

// The lock on the file's real path; on failure the note that the first
// failure of the process is reported with.
std::expected<Locked, std::optional<std::string>> lock_config(const std::string& path) {
  auto canonical = canonical_config_path(path);
  auto lock = canonical ? ConfigLock::acquire(config_lock_path(*canonical))
                        : std::expected<ConfigLock, ErrorChain>(std::unexpected(std::move(canonical.error())));
  if (lock) return Locked{std::move(*canonical), std::move(*lock)};
  if (lock_warning_given.exchange(true)) return std::unexpected(std::nullopt);
  return std::unexpected(fmt::format("cannot lock config {} for migration: {}", path, lock.error().chained_display()));
}

// Once the original text of a translated file is dropped, the migration's
// large blocks (the plain read, the copies of the text, the model) are all
// freed; but glibc keeps freed memory resident once large blocks have been
// freed (it raises its threshold for mapping blocks apart), and the caller's
// read of the text would come on top of it. Handing it back keeps the whole
// load a small multiple of the text. The call is process-wide, and
// deliberately so: the blocks it hands back are the migration's own, freed
// just before; it runs only for a file whose translation parsed it.
void release_freed_memory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

std::expected<std::string, IoError> read_text_file(const std::string& path) {
  // The system would read the name only up to the NUL, which is another file.
  if (path.find('\0') != std::string::npos) return std::unexpected(IoError("file name contained an unexpected NUL byte"));
  std::string text;
  auto read = fs::posix_env().read_file(path, fs::ReadOptions{.cap = fs::kInputFileCap}, text);
  if (!read) {
    const fs::ReadError& error = read.error();
    if (error.kind == fs::ReadError::Kind::too_large) {
      return std::unexpected(IoError(fmt::format("{} is larger than {} bytes", path, fs::kInputFileCap)));
    }
    if (error.kind == fs::ReadError::Kind::not_regular) {
      // Reading a directory fails as reading would; anything else that is not
      // a regular file is refused rather than read, since it may never end.
      if (error.file_type == S_IFDIR) return std::unexpected(IoError(fs::OsError{EISDIR}));
      return std::unexpected(IoError("not a regular file"));
    }
    return std::unexpected(IoError(fs::OsError{error.code}));
  }
  if (!text::is_valid_utf8(text)) return std::unexpected(IoError("stream did not contain valid UTF-8"));
  return text;
}

std::expected<std::string, IoError> read_config_with_migration(const std::string& path, bool may_write,
                                                               WarningSink& sink) {
  std::optional<Locked> locked;
  std::optional<std::string> lock_note;
  if (may_write) {
    auto taken = lock_config(path);
    if (taken) locked.emplace(std::move(*taken));
    else lock_note = std::move(taken.error());
  }
  const auto warn = [&](std::string message, std::uint8_t level) {
    if (lock_note) message = fmt::format("{}; {}", message, *lock_note);
    sink.push_back(ConfigWarning{std::move(message), "", 1, level});
  };

  auto text = read_text_file(locked ? locked->canonical : path);
  if (!text) {
    if (lock_note) {
      sink.push_back(ConfigWarning{fmt::format("vorn: warning: {}; could not read original text: {}; {}", *lock_note,
                                               text.error().display(), kNotSaved),
                                   "", 1, kWarning});
    }
    return text;
  }
  InPlaceTranslation outcome = translate_old_labels_in_place(*text);
  auto& translation = outcome.translation;
  if (!translation) {
    // A text that was parsed in vain leaves the blocks of its reads freed.
    if (outcome.parsed) release_freed_memory();
    if (outcome.too_large) {
      warn(fmt::format("vorn: warning: config {} uses old psyche labels in a form too large to migrate; loading "
                       "original text in memory without them, the file is unchanged",
                       path),
           kWarning);
      return text;
    }
    if (lock_note) {
      sink.push_back(ConfigWarning{
          fmt::format("vorn: warning: {}; loaded original text in memory; {}", *lock_note, kNotSaved), "", 1, kWarning});
    }
    return text;
  }
  // The second read of the file, when the migration writes it back.
  std::optional<std::string> reread;
  // Every copy of the text but the one returned is dropped before the freed
  // memory is handed back.
  const auto translated = [&](std::string result) -> std::expected<std::string, IoError> {
    *text = std::string();
    reread.reset();
    release_freed_memory();
    return result;
  };
  const std::string changes = std::move(translation->changes);
  if (!locked) {
    warn(fmt::format("vorn: warning: config {} uses old psyche labels ({}); loading translated original text in "
                     "memory, the file is unchanged",
                     path, changes),
         kWarning);
    return translated(std::move(translation->text));
  }

  auto again = read_text_file(locked->canonical);
  if (!again) {
    warn(fmt::format("vorn: warning: cannot re-read config {} before migration: {}; loading translated original text "
                     "({}), the file is unchanged",
                     path, again.error().display(), changes),
         kWarning);
    return translated(std::move(translation->text));
  }
  reread = std::move(*again);
  if (*reread != *text) {
    auto newer = translate_old_labels_in_place(*reread).translation;
    warn(fmt::format("vorn: warning: config {} changed during migration; loading latest text in memory{}, the file is "
                     "unchanged",
                     path, newer ? fmt::format(" ({})", newer->changes) : std::string()),
         kWarning);
    return newer ? translated(std::move(newer->text)) : std::move(*reread);
  }
  if (auto replaced = durable_replace(locked->canonical, translation->text); !replaced) {
    warn(fmt::format("vorn: warning: config {} uses old psyche labels ({}); loading translated original text, but "
                     "migration write did not complete: {}",
                     path, changes, replaced.error().chained_display()),
         kWarning);
  } else {
    warn(fmt::format("vorn: migrated config {}: {}; loaded translated original text", path, changes), kNotice);
  }
  return translated(std::move(translation->text));
}

}  // namespace vorn::core::load
