#include "vorn-tools/src/search.hpp"

#include "platform/fs/read.hpp"
#include "platform/fs/walk.hpp"
#include "platform/text/utf8.hpp"
#include "vorn-tools/src/pattern.hpp"

namespace vorn::tools {
namespace {

class SearchVisitor final : public fs::WalkVisitor {
 public:
  explicit SearchVisitor(const LinePattern& pattern) : pattern_(pattern) {}

  std::vector<Hit> take_hits() { return std::move(hits_); }

  bool skip_name(std::string_view name) override {
    return name.starts_with('.') || name == "node_modules" || name == "target";
  }

  fs::Flow on_file(const fs::WalkEntry& entry) override {
    if (entry.kind != fs::FileKind::regular) return fs::Flow::proceed;
    // Unreadable files and files that are not UTF-8 as a whole are passed over.
    if (!fs::read_regular_file_at(entry.at_fd, entry.at_name, {}, buffer_)) return fs::Flow::proceed;
    if (!text::is_valid_utf8(buffer_)) return fs::Flow::proceed;
    std::string path;
    pattern_.for_each_matching_line(buffer_, [&](std::uint64_t number, std::string_view line) {
      if (path.empty()) path = text::decode_lossy(entry.path);
      hits_.push_back(Hit{path, number, std::string(line)});
      return hits_.size() < MAX_HITS;
    });
    return hits_.size() < MAX_HITS ? fs::Flow::proceed : fs::Flow::stop;
  }

 private:
  const LinePattern& pattern_;
  std::vector<Hit> hits_;
  std::string buffer_;  // reused for every file
};

}  // namespace

ToolResult<std::vector<Hit>> search_workspace(std::string_view pattern, const std::string& root) {
  auto compiled = LinePattern::compile(pattern);
  if (!compiled) return std::unexpected(std::move(compiled.error()));
  SearchVisitor visitor(*compiled);
  if (auto walked = fs::walk(root, {}, visitor); !walked) return os_failure(walked.error().error.code);
  return visitor.take_hits();
}

}  // namespace vorn::tools
