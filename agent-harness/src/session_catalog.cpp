// Navigation: offering the transcript to a navigator model as a catalog,
// fitting it under a budget with or without the navigator's selection, the
// prompts of the auxiliary calls, and the replay of recorded requests. All
// navigation shares the turn's budget of time, calls and attempts.

#include <algorithm>

#include "agent-harness/src/byte_view.hpp"
#include "agent-harness/src/catalog_pages.hpp"
#include "agent-harness/src/navigation_charge.hpp"
#include "agent-harness/src/projection_messages.hpp"
#include "agent-harness/src/request_replay.hpp"
#include "agent-harness/src/selection_closure.hpp"
#include "agent-harness/src/session.hpp"
#include "agent-harness/src/typed_load.hpp"

namespace vorn::harness {

namespace {

// Excerpts keep at most this many leading characters of a message's string content.
constexpr std::size_t kExcerptCharacters = 160;
// project() tests its trial selections against max_bytes less this reserve, and only the final
// apply_selection gets the full budget. For example, max_bytes 4000 gives trials 3488 bytes, and
// any max_bytes of 512 or less gives trials 0.
constexpr std::uint64_t kProjectReserve = 512;

// A catalog or project call counts against the turn's calls.
std::expected<void, HarnessError> count_navigation_call(TurnBudget& budget, const SessionConfig& config) {
  // The limit is checked before the increment, so with max_navigation_calls 3 the calls at counts
  // 0, 1 and 2 pass and the fourth fails. A refused call leaves the count unchanged.
  if (budget.navigation_calls >= config.max_navigation_calls)
    return std::unexpected(HarnessError::budget("navigation time or calls"));
  ++budget.navigation_calls;
  return {};
}

// What navigation needs to know of a projected message list.
struct Offer {
  // One entry per message, from project_messages.
  std::vector<Entry> entries;
  std::vector<SelectionCandidate> candidates;
  std::vector<bool> evidence;  // per candidate: first-hand material, neither harness nor generated
  // Each candidate's exchange names paired with its occurrence. ExchangeGroups and
  // close_selection_over_exchanges use these to keep a tool exchange whole.
  std::vector<ExchangeItem> items;

  // The inverse of `evidence`. It serves as the membership mask for host_groups, so their reach
  // never crosses an evidence candidate.
  std::vector<bool> not_evidence() const {
    std::vector<bool> flags(evidence.size());
    for (std::size_t i = 0; i < evidence.size(); ++i) flags[i] = !evidence[i];
    return flags;
  }
};

// project_messages may store and journal new messages, so even a catalog call can add journal
// records before anything is offered.
std::expected<Offer, HarnessError> make_offer(Session& session, std::span<const json::Value> messages) {
  auto entries = session.project_messages(messages);
  if (!entries) return std::unexpected(std::move(entries.error()));
  auto candidates = session.selection_candidates(messages, *entries);
  if (!candidates) return std::unexpected(std::move(candidates.error()));
  Offer offer{std::move(*entries), std::move(*candidates), {}, {}};
  for (const SelectionCandidate& candidate : offer.candidates) {
    const auto event = session.facts().events.find(candidate.occurrence);
    // An occurrence whose event is missing from the facts counts as non-evidence, as does a
    // harness event or any event deeper than 0.
    offer.evidence.push_back(event != session.facts().events.end() &&
                             event->second.payload.origin != frame::Origin::harness &&
                             event->second.payload.depth == 0);
    offer.items.push_back(ExchangeItem{candidate.exchanges, candidate.occurrence});
  }
  return offer;
}

std::vector<std::size_t> required_positions(const Offer& offer) {
  std::vector<std::size_t> required;
  for (std::size_t i = 0; i < offer.candidates.size(); ++i)
    if (offer.candidates[i].required) required.push_back(i);
  return required;
}

// The positions pass through a CidSet, so duplicate positions collapse and the CIDs come out in
// set order, not position order.
std::vector<Cid> positions_to_cids(const Offer& offer, std::span<const std::size_t> positions) {
  CidSet cids;
  for (std::size_t i : positions) cids.insert(offer.candidates[i].occurrence);
  return {cids.begin(), cids.end()};
}

// The std::set makes the array sorted and free of duplicates.
json::Value text_array(const std::set<std::string>& texts) {
  json::Array array;
  for (const std::string& text : texts) array.emplace_back(text);
  return json::Value(std::move(array));
}

// A non-object message, or a missing or non-string "content", gives an empty excerpt.
std::string excerpt(const json::Value& message) {
  const json::Value* content = message.is_object() ? message.as_object().find("content") : nullptr;
  if (content == nullptr || !content->is_string()) return {};
  return std::string(leading_characters(content->as_string(), kExcerptCharacters));
}

// Candidate i is read alongside messages[i] and offer.entries[i], so the three lists are taken to
// line up by position.
std::expected<json::Value, HarnessError> catalog_body(Session& session, std::span<const json::Value> messages,
                                                      std::uint64_t max_bytes) {
  auto made = make_offer(session, messages);
  if (!made) return std::unexpected(std::move(made.error()));
  const Offer& offer = *made;
  const std::size_t n = offer.candidates.size();
  const std::uint64_t max_entries = session.config().max_catalog_entries;
  // all_groups spans every candidate. host_groups spans only non-evidence, so it reaches just the
  // host's own material around a seed.
  const ExchangeGroups all_groups(offer.items, std::vector<bool>(n, true));
  const ExchangeGroups host_groups(offer.items, offer.not_evidence());

  // The protected set is the required candidates closed over their exchanges.
  const std::vector<std::size_t> protected_positions = all_groups.reach(required_positions(offer));
  std::vector<bool> in_protected(n, false);
  for (std::size_t i : protected_positions) in_protected[i] = true;

  // The window of offered evidence: the newest entries, the protected ones wherever they are.
  std::uint64_t start = offer.entries.size() > max_entries ? offer.entries.size() - max_entries : 0;
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) count += offer.evidence[i] && (i >= start || in_protected[i]) ? 1 : 0;
  // Each step out of the window drops one unprotected evidence entry, so the example moves start
  // to 7 and count to 4. Protected entries never lower the count, so when they alone exceed the
  // limit, start runs to n and the check further down fails.
  for (; count > max_entries && start < n; ++start)
    if (offer.evidence[start] && !in_protected[start]) --count;

  // Host seeds are the required candidates that are not evidence. Closing them over host_groups
  // marks the host material that is charged up front.
  std::vector<std::size_t> host_seeds;
  for (std::size_t i = 0; i < n; ++i)
    if (offer.candidates[i].required && !offer.evidence[i]) host_seeds.push_back(i);
  std::vector<bool> in_host(n, false);
  for (std::size_t i : host_groups.reach(host_seeds)) in_host[i] = true;

  // Without entries the reserve is 2. Otherwise it is the compact re-read notice message plus 2,
  // and each host-marked candidate adds its bytes plus 1. For example, a notice of 100 bytes and
  // host candidates of 50 and 30 give 102 + 51 + 31 = 184.
  std::uint64_t reserved = 2;
  if (!offer.entries.empty()) {
    json::Object notice;
    notice.insert_or_assign("content", json::Value(reread_notice(offer.entries.back().event)));
    notice.insert_or_assign("role", json::Value("user"));
    reserved = compact_json(json::Value(std::move(notice))).size() + 2;
  }
  for (std::size_t i = 0; i < n; ++i)
    if (in_host[i]) reserved = saturating_add(reserved, saturating_add(offer.candidates[i].bytes, 1));

  json::Array candidates;
  for (std::size_t i = 0; i < n; ++i) {
    // Only evidence gets a card. Non-evidence is either pinned by the host or rides along in a
    // card's group.
    if (!offer.evidence[i]) continue;
    const std::size_t seed[] = {i};
    const std::vector<std::size_t> group = all_groups.reach(seed);
    // A group that reaches earlier, unprotected evidence is not offered.
    if (std::any_of(group.begin(), group.end(),
                    [&](std::size_t j) { return offer.evidence[j] && j < start && !in_protected[j]; }))
      continue;
    // A card's bytes are its own plus 1, plus each non-evidence member of its group not already
    // marked. Marking it makes a shared host message charge only the first card that reaches it.
    std::uint64_t bytes = saturating_add(offer.candidates[i].bytes, 1);
    std::set<std::string> pairs;
    for (std::size_t j : group) {
      pairs.insert(offer.candidates[j].exchanges.begin(), offer.candidates[j].exchanges.end());
      if (offer.evidence[j] || in_host[j]) continue;
      in_host[j] = true;
      bytes = saturating_add(bytes, saturating_add(offer.candidates[j].bytes, 1));
    }
    json::Object card;
    card.insert_or_assign("bytes", json::Value::unsigned_integer(bytes));
    card.insert_or_assign("cid", json::Value(frame::cid_text(offer.candidates[i].occurrence)));
    card.insert_or_assign("excerpt", json::Value(excerpt(messages[i])));
    card.insert_or_assign("pairs", text_array(pairs));
    // "required" reports protection, meaning membership in the closure of the required candidates,
    // not the candidate's own flag.
    card.insert_or_assign("required", json::Value::boolean(in_protected[i]));
    card.insert_or_assign("role", json::Value(offer.entries[i].role));
    candidates.emplace_back(std::move(card));
  }
  // The window keeps unprotected cards within max_entries, so this only fails when protected
  // evidence alone exceeds it.
  if (candidates.size() > max_entries) return std::unexpected(HarnessError::budget("protected catalog entries"));

  json::Array host_pinned;
  // The seeds alone are listed, in position order, not their host-group closure.
  for (std::size_t i : host_seeds) host_pinned.emplace_back(frame::cid_text(offer.candidates[i].occurrence));
  json::Object catalog;
  catalog.insert_or_assign("candidates", json::Value(std::move(candidates)));
  catalog.insert_or_assign("host_pinned", json::Value(std::move(host_pinned)));
  // The offered budget is what remains after the reserve, floored at 0.
  catalog.insert_or_assign("max_bytes", json::Value::unsigned_integer(max_bytes > reserved ? max_bytes - reserved : 0));
  return json::Value(std::move(catalog));
}

std::expected<std::vector<json::Value>, HarnessError> project_body(Session& session,
                                                                   std::span<const json::Value> messages,
                                                                   std::uint64_t max_bytes) {
  auto made = make_offer(session, messages);
  if (!made) return std::unexpected(std::move(made.error()));
  const Offer& offer = *made;
  std::vector<Cid> all;
  all.reserve(offer.candidates.size());
  for (const SelectionCandidate& candidate : offer.candidates) all.push_back(candidate.occurrence);
  // When every candidate fits, the messages come back unchanged and apply_selection is not called.
  if (select_projection(offer.candidates, all, max_bytes)) return std::vector<json::Value>(messages.begin(), messages.end());

  const ExchangeGroups groups(offer.items, std::vector<bool>(offer.candidates.size(), true));
  // Selection starts from the required candidates closed over exchanges, then tries candidates
  // newest first.
  std::vector<std::size_t> kept = groups.reach(required_positions(offer));
  const std::uint64_t trial_budget = max_bytes > kProjectReserve ? max_bytes - kProjectReserve : 0;
  // Trials are bounded by max_catalog_entries. With no candidates, tries is 0, so the index n-1-t
  // never underflows.
  const std::uint64_t tries = std::min<std::uint64_t>(offer.candidates.size(), session.config().max_catalog_entries);
  for (std::uint64_t t = 0; t < tries; ++t) {
    std::vector<std::size_t> trial = kept;
    trial.push_back(offer.candidates.size() - 1 - t);
    trial = groups.reach(trial);
    // A trial that does not fit is dropped, but later, older candidates are still tried, so the
    // kept set need not be a contiguous newest suffix.
    if (select_projection(offer.candidates, positions_to_cids(offer, trial), trial_budget)) kept = std::move(trial);
  }
  // The final check uses the full max_bytes, not the reduced trial budget.
  return session.apply_selection(messages, offer.entries, offer.candidates, positions_to_cids(offer, kept), max_bytes);
}

std::expected<std::vector<json::Value>, HarnessError> project_selection_body(Session& session, TurnBudget& budget,
                                                                             std::span<const json::Value> messages,
                                                                             std::span<const std::string> selected,
                                                                             std::uint64_t max_bytes) {
  auto made = make_offer(session, messages);
  if (!made) return std::unexpected(std::move(made.error()));
  const Offer& offer = *made;
  // make_offer has already run, so messages are projected and journalled even when a CID text
  // fails to parse.
  auto chosen = parse_cid_texts(selected);
  if (!chosen) return std::unexpected(std::move(chosen.error()));
  // With max_retries 2, selections are accepted while 0, 1 or 2 attempts are recorded, so a fourth
  // fails. Resubmitting an already recorded selection also fails. An accepted attempt stays
  // recorded even if apply_selection then fails.
  if (budget.selection_attempts.size() > session.config().max_retries ||
      !budget.selection_attempts.insert(*chosen).second)
    return std::unexpected(HarnessError::budget("navigation retry or no-progress bound"));

  // The host's own pinned material and the tool exchanges it is part of go
  // with every selection.
  std::vector<Cid> completed = *chosen;
  // The navigator's CIDs come first in their given order, then required host material in position
  // order, then what the exchange closure adds, in set order. `listed` keeps each CID to one
  // occurrence.
  CidSet listed(completed.begin(), completed.end());
  for (const std::size_t i : required_positions(offer))
    if (!offer.evidence[i] && listed.insert(offer.candidates[i].occurrence).second)
      completed.push_back(offer.candidates[i].occurrence);
  CidSet closed = listed;
  close_selection_over_exchanges(offer.items, closed, session.facts().events);
  for (const Cid& cid : closed)
    if (!listed.contains(cid)) completed.push_back(cid);
  return session.apply_selection(messages, offer.entries, offer.candidates, completed, max_bytes);
}

// The prompt of an auxiliary model call, journalled as a generated harness
// intervention derived from what it shows the model.
std::expected<Cid, HarnessError> journal_prompt(Session& session, std::string_view prompt, CidSet shown) {
  // The prompt has harness origin and depth 1, so by make_offer's test it is never evidence
  // itself. Its parents and sources are both exactly what it shows.
  auto admitted = session.admit_event(frame::Origin::harness, frame::EventKind::intervention(), byte_view(prompt),
                                      shown, shown, 1);
  if (!admitted) return std::unexpected(std::move(admitted.error()));
  // If the append fails, the admitted event has already been stored but is not journalled.
  if (auto appended = session.append(journal::Intervention{admitted->cid}); !appended)
    return std::unexpected(std::move(appended.error()));
  return admitted->cid;
}

}  // namespace

std::expected<json::Value, HarnessError> Session::catalog(std::span<const json::Value> messages,
                                                          std::uint64_t max_bytes) {
  // Opening the charge comes before counting, so a call refused for time uses no call.
  auto charge = NavigationCharge::open(turn_.elapsed, *clock_, config_.max_elapsed_ms);
  if (!charge) return std::unexpected(std::move(charge.error()));
  auto counted = count_navigation_call(turn_, config_);
  // A refused count still passes through close, so its time is charged like a body's.
  return charge->close(counted ? catalog_body(*this, messages, max_bytes)
                               : std::expected<json::Value, HarnessError>(std::unexpected(counted.error())));
}

std::expected<std::vector<json::Value>, HarnessError> Session::project(std::span<const json::Value> messages,
                                                                       std::uint64_t max_bytes) {
  using Result = std::expected<std::vector<json::Value>, HarnessError>;
  auto charge = NavigationCharge::open(turn_.elapsed, *clock_, config_.max_elapsed_ms);
  if (!charge) return std::unexpected(std::move(charge.error()));
  auto counted = count_navigation_call(turn_, config_);
  return charge->close(counted ? project_body(*this, messages, max_bytes) : Result(std::unexpected(counted.error())));
}

std::expected<std::vector<json::Value>, HarnessError> Session::project_selection(
    std::span<const json::Value> messages, std::span<const std::string> selected, std::uint64_t max_bytes) {
  auto charge = NavigationCharge::open(turn_.elapsed, *clock_, config_.max_elapsed_ms);
  if (!charge) return std::unexpected(std::move(charge.error()));
  // Unlike catalog and project, this counts no navigation call. Its own bound is the turn's
  // selection attempts.
  return charge->close(project_selection_body(*this, turn_, messages, selected, max_bytes));
}

std::expected<Cid, HarnessError> Session::record_navigation_request(const json::Value& catalog,
                                                                    std::string_view prompt) {
  const json::Value* cards = catalog.is_object() ? catalog.as_object().find("candidates") : nullptr;
  if (cards == nullptr || !cards->is_array())
    return std::unexpected(HarnessError::integrity("catalog has no candidate array"));
  CidSet named;
  // Every card must carry a CID string in the dag-cbor profile. The first bad card fails the
  // request before anything is stored.
  for (const json::Value& card : cards->as_array()) {
    const json::Value* cid = card.is_object() ? card.as_object().find("cid") : nullptr;
    if (cid == nullptr || !cid->is_string()) return std::unexpected(HarnessError::integrity("catalog card has no CID"));
    auto parsed = frame::parse_profile_cid(cid->as_string());
    if (!parsed) return std::unexpected(codec_error_to_integrity(parsed.error()));
    named.insert(*parsed);
  }
  // Each named event must be known first-hand material of depth 0. An empty candidate array names
  // nothing and journals a prompt with no parents.
  for (const Cid& cid : named) {
    const auto event = facts_.events.find(cid);
    if (event == facts_.events.end() || event->second.payload.origin == frame::Origin::harness ||
        event->second.payload.depth != 0)
      return std::unexpected(HarnessError::access("harness or generated material is not relevance evidence"));
  }
  return journal_prompt(*this, prompt, std::move(named));
}

std::expected<Cid, HarnessError> Session::record_adjudication_request(const Cid& reply, std::string_view prompt) {
  // The reply must still be unadjudicated. Journalling this prompt does not adjudicate it.
  if (!facts_.unadjudicated_replies.contains(reply))
    return std::unexpected(HarnessError::integrity("adjudication requires an unadjudicated reply"));
  return journal_prompt(*this, prompt, CidSet{reply});
}

std::expected<std::string, HarnessError> Session::replay(const Cid& request) const {
  // Only requests this run's journal established can be replayed. The replay is checked against
  // the store and journals nothing.
  if (!facts_.requests.contains(request)) return std::unexpected(HarnessError::access("request is outside this session"));
  auto record = load_request_record(store_, request);
  if (!record) return std::unexpected(std::move(record.error()));
  return check_request_replay(store_, *record);
}

}  // namespace vorn::harness
