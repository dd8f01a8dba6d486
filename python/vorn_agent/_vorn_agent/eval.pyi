"""Evaluation cases, evaluators, scorecards and the run settings record.

Only `TestCase.load_dir` and `TestCase.load_all` raise `RuntimeError`; evaluators never
raise: every problem becomes a failed or skipped `EvalResult` whose `details` say why.
"""

from collections.abc import Sequence
from typing import Self, final

from _typeshed import StrPath

from .acp_worker import TaskReply

__all__ = [
    "MockResponse", "TestCase", "EvalResult", "CaseScorecard", "Scorecard", "EvalContext",
    "DiffNonemptyEvaluator", "DiffAppliesEvaluator", "RustCompilesEvaluator", "TestsPassEvaluator",
    "PatternMatchEvaluator", "RunnerConfig", "default_evaluator_names", "evaluator_known",
]

@final
class MockResponse:
    """A canned model response of a case."""

    def __new__(cls, content: str) -> MockResponse:
        """A response holding `content`."""
    @property
    def content(self) -> str:
        """The response's text."""

@final
class TestCase:
    """One evaluation case, loaded from `<case dir>/case.toml` (no constructor)."""

    @classmethod
    def load_dir(cls, dir: StrPath) -> TestCase:
        """Load a test case from `dir/case.toml`."""
    @classmethod
    def load_all(cls, cases_dir: StrPath) -> list[TestCase]:
        """Load every case under `cases_dir/`, in the byte order of the folder names."""
    @classmethod
    def default_cases_dir(cls) -> str:
        """The example cases that ship with the package (`cases` beside the extension module)."""
    @property
    def name(self) -> str:
        """The case's name."""
    @property
    def expected_output(self) -> str | None:
        """The `output_matches` expected stdout, if the case declares one."""
    @property
    def description(self) -> str:
        """Free text about the case."""
    @property
    def language(self) -> str:
        """The case's language; "rust" in any case marks a Rust case."""
    @property
    def prompt(self) -> str:
        """The task text."""
    @property
    def evaluators(self) -> list[str]:
        """The names of the evaluators to run (a new list)."""
    @property
    def expected_patterns(self) -> list[str]:
        """Regular expressions looked for in the produced diff (a new list)."""
    @property
    def mock_response(self) -> MockResponse:
        """The canned model response (a new object)."""
    @property
    def case_dir(self) -> str:
        """The directory the case was loaded from, as it was given."""
    def workspace_fixture(self) -> str:
        """The path `<case_dir>/workspace` (not checked)."""
    def is_rust(self) -> bool:
        """Whether `language` is "rust" in any mix of upper and lower case."""

@final
class EvalResult:
    """One evaluator's verdict on one case."""

    def __new__(cls, evaluator: str, passed: bool, score: float, details: str) -> EvalResult:
        """A result with these values."""
    @classmethod
    def pass_(cls, evaluator: str, details: str) -> EvalResult:
        """A passing result with score 1.0."""
    @classmethod
    def fail(cls, evaluator: str, details: str) -> EvalResult:
        """A failing result with score 0.0."""
    @property
    def evaluator(self) -> str:
        """The evaluator's name."""
    @property
    def passed(self) -> bool:
        """Whether the check passed (a skip counts as passed)."""
    @property
    def score(self) -> float:
        """The score, 1.0 for a pass and 0.0 for a fail unless graded."""
    @property
    def details(self) -> str:
        """What the evaluator found."""

@final
class CaseScorecard:
    """The results of one case."""

    def __new__(cls, case_name: str, results: Sequence[EvalResult]) -> CaseScorecard:
        """A scorecard holding copies of `results` (a list, tuple or other sequence)."""
    @property
    def case_name(self) -> str:
        """The case's name."""
    @property
    def results(self) -> list[EvalResult]:
        """Copies of the results, in order."""
    def all_passed(self) -> bool:
        """True when there is at least one result and every one passed."""
    def mean_score(self) -> float:
        """The mean of the scores; 0.0 without results."""

@final
class Scorecard:
    """The results of a run of cases, rendered as a Markdown table."""

    def __new__(cls) -> Scorecard:
        """An empty scorecard."""
    def push(self, case_name: str, results: Sequence[EvalResult]) -> None:
        """Append one case's results (copied)."""
    @property
    def cases(self) -> list[str]:
        """The case names in push order."""
    def all_passed(self) -> bool:
        """True when there is at least one case and every case passed."""
    def render_table(self) -> str:
        """The scorecard as a Markdown table."""

@final
class EvalContext:
    """What an evaluator judges: a case, the produced workspace, its untouched baseline and the reply."""

    def __new__(cls, case: TestCase, workspace: StrPath, baseline: StrPath, reply: TaskReply) -> EvalContext:
        """A context holding copies of `case` and `reply`; the paths are not checked."""
    @property
    def case(self) -> TestCase:
        """A copy of the case."""
    @property
    def workspace(self) -> str:
        """The workspace the worker produced."""
    @property
    def baseline(self) -> str:
        """The untouched copy of the case's workspace."""
    @property
    def reply(self) -> TaskReply:
        """A copy of the worker's reply."""

@final
class DiffNonemptyEvaluator:
    """Passes when the reply's captured diff is not empty."""

    def __new__(cls) -> DiffNonemptyEvaluator:
        """The evaluator (it holds nothing)."""
    def name(self) -> str:
        """The evaluator's name, "diff_nonempty"."""
    def evaluate(self, ctx: EvalContext) -> EvalResult:
        """Judge `ctx`; never raises."""

@final
class DiffAppliesEvaluator:
    """Passes when the emitted or captured diff applies to the baseline (`git apply --check`)."""

    def __new__(cls) -> DiffAppliesEvaluator:
        """The evaluator (it holds nothing)."""
    def name(self) -> str:
        """The evaluator's name, "diff_applies"."""
    def evaluate(self, ctx: EvalContext) -> EvalResult:
        """Judge `ctx`; never raises."""

@final
class RustCompilesEvaluator:
    """For a Rust case, passes when `cargo check` succeeds in the workspace; skips other cases."""

    def __new__(cls) -> RustCompilesEvaluator:
        """The evaluator (it holds nothing)."""
    def name(self) -> str:
        """The evaluator's name, "rust_compiles"."""
    def evaluate(self, ctx: EvalContext) -> EvalResult:
        """Judge `ctx`; never raises."""

@final
class TestsPassEvaluator:
    """For a Rust case with tests, passes when `cargo test` succeeds in the workspace; skips otherwise."""

    def __new__(cls) -> TestsPassEvaluator:
        """The evaluator (it holds nothing)."""
    def name(self) -> str:
        """The evaluator's name, "tests_pass"."""
    def evaluate(self, ctx: EvalContext) -> EvalResult:
        """Judge `ctx`; never raises."""

@final
class PatternMatchEvaluator:
    """Scores the share of the case's expected patterns found in the diff."""

    def __new__(cls) -> PatternMatchEvaluator:
        """The evaluator (it holds nothing)."""
    def name(self) -> str:
        """The evaluator's name, "pattern_match"."""
    def evaluate(self, ctx: EvalContext) -> EvalResult:
        """Judge `ctx`; never raises."""

@final
class RunnerConfig:
    """Settings of a run of cases against a worker executable; the `with_` methods change it in place."""

    def __new__(cls, worker_bin: StrPath) -> RunnerConfig:
        """Settings for `worker_bin` with the defaults (60 s timeout, coder mode off)."""
    def with_mock_endpoint(self, url: str) -> Self:
        """Set the mock model endpoint; returns this same object."""
    def with_model(self, model: str) -> Self:
        """Set the model override; returns this same object."""
    def with_timeout_ms(self, timeout_ms: int) -> Self:
        """Set the timeout in milliseconds (0 to 2**64 - 1); returns this same object."""
    def with_coder_mode(self, on: bool) -> Self:
        """Turn coder mode on or off; returns this same object."""
    @property
    def worker_bin(self) -> str:
        """The worker executable."""
    @property
    def mock_endpoint(self) -> str | None:
        """The mock model endpoint, or None."""
    @property
    def model_override(self) -> str | None:
        """The model override, or None."""
    @property
    def timeout_ms(self) -> int:
        """The timeout in milliseconds."""
    @property
    def coder_mode(self) -> bool:
        """Whether coder mode is on."""

def default_evaluator_names() -> list[str]:
    """The names of the six evaluators run when a case names none, in order."""

def evaluator_known(name: str) -> bool:
    """Whether `name` is one of the seven evaluators (exact, case-sensitive)."""
