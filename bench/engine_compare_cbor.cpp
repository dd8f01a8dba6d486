// One side of the canonical CBOR engine comparison (bench/engine_compare.py):
// reads inputs (each a 4-byte little-endian length and the bytes) and prints,
// per input, one line telling everything a caller can observe: the canonical
// check's outcome, whether the quick pass takes the bytes as plainly
// canonical, and the typed event read (with admission against no parents) as
// the event's JSON, CID and depth or the failure text.

#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "agent-frame/src/canonical.hpp"
#include "agent-frame/src/cbor_validator.hpp"
#include "agent-frame/src/event_cbor.hpp"
#include "agent-frame/src/event_json.hpp"
#include "agent-frame/src/event_rules.hpp"
#include "engine_compare_inputs.hpp"  // beside this file: the other revision's tree has no bench/

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  using namespace vorn::frame;
  const ParentEventMap no_parents;
  std::string line;
  bench::for_each_input(argv[1], [&](std::string_view text) {
    const std::span<const std::uint8_t> input(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const auto checked = check_canonical_dag_cbor(input);
    line = checked ? "canonical" : "error " + display(checked.error());
    line += is_plainly_canonical(input) ? " plain" : " unsure";
    const auto node = decode_event_node(input);
    if (node) {
      line += " event " + event_node_to_json(*node) + " " + cid_text(event_cid(*node));
      const auto admitted = event_from_canonical(input, no_parents);
      line += admitted ? " admitted" : " refused " + display(admitted.error());
    } else {
      line += " error " + display(node.error());
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  });
  return 0;
}
