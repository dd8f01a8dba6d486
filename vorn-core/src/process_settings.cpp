/*
 * Keeps settings copied from a resolved configuration for the rest of the process, and the host
 * test that one of them feeds. The initiative record sits in a mutex-guarded slot that each
 * install replaces. The lifecycle commands, the two scratch directories and the owned suffix list
 * each live in a OnceSetting, so the first install that supplies a value keeps it and later ones
 * are dropped. install_process_settings feeds every store, and the readers return null until a
 * value is in place. is_owned_host tests literal names, IP ranges, local name endings and single
 * labels before the installed suffixes; is_owned_endpoint first pulls the host out of a URL.
 */
#include "vorn-core/src/process_settings.hpp"

#include <arpa/inet.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/text/unicode_lower.hpp"
#include "platform/text/white_space.hpp"
#include "vorn-core/src/url_host.hpp"

namespace vorn::core {

namespace {

// A value set at most once; readers see it only once it is complete, and a
// value still being set reads as not set.
template <class T>
class OnceSetting {
 public:
  // call_once runs the lambda for the first caller only; a concurrent caller waits until it
  // finishes, and any later value is discarded. If make_unique throws, the flag stays unset, so
  // the next try_set attempts again.
  void try_set(T value) {
    std::call_once(once_, [&] {
      value_ = std::make_unique<T>(std::move(value));
      // The release store comes after the object is fully built; paired with the acquire load in
      // get, a reader that sees the pointer also sees the finished T.
      ready_.store(value_.get(), std::memory_order_release);
    });
  }
  // Never blocks: returns null until the publishing store in try_set has happened.
  const T* get() const { return ready_.load(std::memory_order_acquire); }

 private:
  std::once_flag once_;
  std::unique_ptr<T> value_;
  // The published pointer, separate from value_ so that readers never touch the unique_ptr while
  // it is being assigned.
  std::atomic<const T*> ready_{nullptr};
};

// The mutex guards both fields. Once poisoned is set, installs are refused but reads still return
// whatever value holds.
struct InitiativeSlot {
  std::mutex mutex;
  bool poisoned = false;
  std::optional<config::InitiativeConfig> value;
};

// A function-local static is built on first call, so it exists before any caller uses it, whatever
// the order of static initialisation.
InitiativeSlot& initiative_slot() {
  static InitiativeSlot slot;
  return slot;
}
OnceSetting<config::PhaseCommands>& lifecycle_cell() {
  static OnceSetting<config::PhaseCommands> cell;
  return cell;
}
OnceSetting<std::string>& scratch_dir_cell() {
  static OnceSetting<std::string> cell;
  return cell;
}
OnceSetting<std::string>& scratch_build_dir_cell() {
  static OnceSetting<std::string> cell;
  return cell;
}
OnceSetting<std::vector<std::string>>& owned_suffixes_cell() {
  static OnceSetting<std::vector<std::string>> cell;
  return cell;
}

// An absent or whitespace-only value leaves the cell open for a later resolve; a value that is not
// blank is stored untrimmed, so "  /tmp  " keeps its spaces.
void set_if_not_blank(OnceSetting<std::string>& cell, const std::optional<std::string>& value) {
  if (value && !text::trim(*value).empty()) cell.try_set(*value);
}

// Works in host byte order; in() compares only the top bits of the network. Example for bits 12:
// 0xAC140101 >> 20 is 0xAC1, as is 0xAC100000 >> 20, so it matches; 0xAC200001 gives 0xAC2 and
// does not. Only the all-zero address matches a == 0.
bool private_ipv4(const in_addr& address) {
  const std::uint32_t a = ntohl(address.s_addr);
  const auto in = [a](std::uint32_t network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };
  return a == 0 || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0xAC100000, 12) ||
         in(0xC0A80000, 16);
}

// Tested only on hosts that are not IP literals. Each ending starts with a dot, so a bare "local"
// is not matched here; the single-label rule catches it instead.
constexpr std::array<std::string_view, 7> kLocalEndings{".localhost", ".local", ".lan", ".lab",
                                                         ".internal", ".home.arpa", ".test"};

}  // namespace

// The assignment runs under the lock. If it throws, the slot is poisoned before the exception is
// rethrown, and every later install returns without storing.
void install_initiative_setting(config::InitiativeConfig record) {
  InitiativeSlot& slot = initiative_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.poisoned) return;
  try {
    slot.value = std::move(record);
  } catch (...) {
    slot.poisoned = true;
    throw;
  }
}

// Example: {" Corp.Example ", "", ".LAN"} becomes {".corp.example", ".lan"}. Duplicates are kept.
// The list is installed even when it ends up empty, so the reader then returns a non-null empty
// vector.
void install_owned_suffixes(const std::vector<std::string>& suffixes) {
  std::vector<std::string> normalised;
  for (const std::string& suffix : suffixes) {
    const std::string_view trimmed = text::trim(suffix);
    if (trimmed.empty()) continue;
    std::string lowered = text::unicode_lower(trimmed);
    normalised.push_back(lowered.starts_with('.') ? std::move(lowered) : "." + lowered);
  }
  owned_suffixes_cell().try_set(std::move(normalised));
}

// A missing [initiative] installs a default-constructed record, so each resolve replaces the
// earlier one. An empty suffix list installs nothing, which leaves that setting free for a later
// configuration.
void install_process_settings(const config::Config& config) {
  install_initiative_setting(config.initiative.value_or(config::InitiativeConfig{}));
  if (config.lifecycle) lifecycle_cell().try_set(*config.lifecycle);
  if (config.scratch) {
    set_if_not_blank(scratch_dir_cell(), config.scratch->dir);
    set_if_not_blank(scratch_build_dir_cell(), config.scratch->build_dir);
  }
  if (!config.network.owned_suffixes.empty()) install_owned_suffixes(config.network.owned_suffixes);
}

// Returns a copy taken under the lock, so the caller never shares storage with a later install.
std::optional<config::InitiativeConfig> initiative_setting() {
  InitiativeSlot& slot = initiative_slot();
  std::lock_guard lock(slot.mutex);
  return slot.value;
}
// The cells are static and never reset, so a non-null pointer from these readers stays valid for
// the rest of the process.
const config::PhaseCommands* lifecycle_commands_setting() { return lifecycle_cell().get(); }
const std::string* scratch_dir_setting() { return scratch_dir_cell().get(); }
const std::string* scratch_build_dir_setting() { return scratch_build_dir_cell().get(); }
const std::vector<std::string>* owned_suffixes_setting() { return owned_suffixes_cell().get(); }

// Brackets are stripped from both ends, so "[::1]" is tested as "::1".
bool is_owned_host(std::string_view host) {
  while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.remove_prefix(1);
  while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.remove_suffix(1);
  const std::string h = text::unicode_lower(host);
  if (h == "0.0.0.0" || h == "localhost") return true;
  in_addr v4{};
  in6_addr v6{};
  const bool is_v4 = h.size() <= 15 && inet_pton(AF_INET, h.c_str(), &v4) == 1;
  // IPv6 parsing is tried only when the text is not IPv4, so at most one of the two flags is true.
  const bool is_v6 = !is_v4 && inet_pton(AF_INET6, h.c_str(), &v6) == 1;
  if (is_v4 && private_ipv4(v4)) return true;
  if (is_v6 && (IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6))) return true;
  if (!is_v4 && !is_v6) {
    for (std::string_view ending : kLocalEndings) {
      if (h.ends_with(ending)) return true;
    }
  }
  // A host with neither a dot nor a colon, such as "intranet", counts as owned. IP literals always
  // contain one of them, so only names reach this as true.
  if (h.find('.') == std::string::npos && h.find(':') == std::string::npos) return true;
  if (is_v6) {
    // The first two address bytes form the leading 16-bit group. For fe80::1 this is 0xFE80, and
    // 0xFE80 & 0xFFC0 is 0xFE80. For fd12::1 it is 0xFD12, and 0xFD12 & 0xFE00 is 0xFC00.
    const unsigned first = unsigned{v6.s6_addr[0]} << 8 | v6.s6_addr[1];
    if ((first & 0xFFC0) == 0xFE80 || (first & 0xFE00) == 0xFC00) return true;
  }
  // The suffix test also runs on IP literals. Every suffix starts with a dot, so ".example.com"
  // matches "a.example.com" but not "example.com" itself.
  if (const auto* suffixes = owned_suffixes_setting()) {
    for (const std::string& suffix : *suffixes) {
      if (h.ends_with(suffix)) return true;
    }
  }
  return false;
}

// force returns true before the URL is looked at, so even an empty or unparsable URL passes.
bool is_owned_endpoint(bool force, std::string_view url) {
  if (force) return true;
  if (url.empty()) return false;
  const auto host = url_host(url);
  return host && is_owned_host(*host);
}

}  // namespace vorn::core
