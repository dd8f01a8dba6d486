#pragma once
// What every evaluator shares: the result of one check, the context it
// judges, and the interface. Evaluators never fail: every problem they meet
// becomes a fail or a skip whose details say what happened.

#include <memory>
#include <string>
#include <string_view>

#include "vorn-acp-worker/src/task_reply.hpp"
#include "vorn-eval/src/test_case.hpp"
#include "vorn-eval/src/texts.hpp"

namespace vorn::eval {

struct EvalResult {
  std::string evaluator;
  bool passed = false;
  double score = 0.0;
  std::string details;
  // A skip (the check does not apply to the case) always has passed true and
  // score 1.0, so aggregates count it as a pass; only the scorecard table
  // tells it apart.
  bool skipped = false;

  static EvalResult pass(std::string_view evaluator, std::string details) {
    return {std::string(evaluator), true, 1.0, std::move(details), false};
  }
  static EvalResult fail(std::string_view evaluator, std::string details) {
    return {std::string(evaluator), false, 0.0, std::move(details), false};
  }
  static EvalResult skip(std::string_view evaluator, std::string details) {
    return {std::string(evaluator), true, 1.0, std::move(details), true};
  }
};

// Everything an evaluator may look at; owned copies, never changed.
struct EvalContext {
  TestCase test_case;
  std::string workspace;  // the produced workspace (raw path bytes)
  std::string baseline;   // the untouched starting copy
  acp_worker::TaskReply reply;
};

// A stateless check, shared freely between threads.
class Evaluator {
 public:
  virtual ~Evaluator() = default;
  virtual std::string_view name() const = 0;
  virtual EvalResult evaluate(const EvalContext& context) const = 0;
};

using EvaluatorHandle = std::shared_ptr<const Evaluator>;

}  // namespace vorn::eval
