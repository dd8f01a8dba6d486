#pragma once
// What the store suites share: the run store in each of its setups, so one
// behaviour table runs on all of them (the directory form on the real file
// system, the directory form on an in-memory file system, and the memory
// form); CIDs of test bytes; outcomes as the texts a caller would see.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/frame_store.hpp"
#include "platform/testing/memory_env.hpp"
#include "platform/fs/posix_env.hpp"
#include "platform/testing/scratch_dir.hpp"

namespace vorn::harness::testing {

inline frame::Cid record_cid(std::string_view bytes) {
  return frame::profile_cid(frame::kDagCborCodec, byte_view(bytes));
}
inline std::string text_of(const frame::Cid& cid) { return frame::cid_text(cid); }

// "success", or the display text of the failure as the harness reports it.
template <class T>
std::string outcome(const std::expected<T, HarnessError>& result) {
  return result ? "success" : result.error().display();
}
template <class T>
std::string outcome(const std::expected<T, frame::StoreError>& result) {
  return result ? "success" : store_error_to_storage(result.error()).display();
}

enum class Backend { disk, memory_env, memory };

inline std::string backend_name(const ::testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::disk: return "disk";
    case Backend::memory_env: return "memory_env";
    case Backend::memory: return "memory";
  }
  return "";
}

class StoreSetup {
 public:
  explicit StoreSetup(Backend backend) : backend_(backend) {
    if (backend == Backend::disk) {
      scratch_.emplace();
      base_ = scratch_->path("store");
    } else {
      base_ = "/runs/store";
    }
  }

  Backend backend() const { return backend_; }
  bool has_files() const { return backend_ != Backend::memory; }
  fs::Env& env() {
    if (backend_ == Backend::disk) return fs::posix_env();
    return memory_env_;
  }
  // The directory a directory store is opened at (not yet created).
  const std::string& base() const { return base_; }

  std::expected<FrameStore, HarnessError> open(std::uint64_t limit) {
    return has_files() ? open_store_directory(base_, limit, env()) : open_store_memory(limit);
  }

  // Puts `contents` at `relative` below the store directory, replacing what is there.
  void plant(std::string_view relative, std::string_view contents) {
    const std::string path = base_ + "/" + std::string(relative);
    (void)env().remove_file(path);
    auto file = env().create_new_file(path);
    ASSERT_TRUE(file) << path << ": " << file.error().display();
    ASSERT_TRUE((*file)->append(contents));
    ASSERT_TRUE((*file)->close());
  }

  // The names in a directory below the store directory, "" for the store's own.
  std::vector<std::string> names(std::string_view relative = "") {
    const std::string path = relative.empty() ? base_ : base_ + "/" + std::string(relative);
    return env().list_directory(path).value_or(std::vector<std::string>{});
  }

 private:
  Backend backend_;
  std::optional<vorn::testing::ScratchDir> scratch_;
  fs::MemoryEnv memory_env_;
  std::string base_;
};

}  // namespace vorn::harness::testing
