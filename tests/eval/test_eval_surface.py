import pathlib

import pytest

import vorn_agent._vorn_agent as top

ev = top.eval
acp = top.acp_worker

MEMBERS = [
    "MockResponse", "TestCase", "EvalResult", "CaseScorecard", "Scorecard", "EvalContext",
    "DiffNonemptyEvaluator", "DiffAppliesEvaluator", "RustCompilesEvaluator", "TestsPassEvaluator",
    "PatternMatchEvaluator", "RunnerConfig", "default_evaluator_names", "evaluator_known",
]
EVALUATORS = {
    "DiffNonemptyEvaluator": "diff_nonempty", "DiffAppliesEvaluator": "diff_applies",
    "RustCompilesEvaluator": "rust_compiles", "TestsPassEvaluator": "tests_pass",
    "PatternMatchEvaluator": "pattern_match",
}
DEFAULTS = ["diff_nonempty", "diff_applies", "rust_compiles", "tests_pass", "pattern_match", "python_imports"]


def make_context(tmp_path, language="rust", diff="", patterns=None):
    case_dir = tmp_path / "case"
    (case_dir / "workspace").mkdir(parents=True, exist_ok=True)
    lines = [f'name = "demo"', 'description = "d"', f'language = "{language}"', 'prompt = "p"',
             "evaluators = []", f"expected_patterns = {patterns or []!r}".replace("'", '"'),
             'mock_response = ["x"]']
    (case_dir / "case.toml").write_text("\n".join(lines) + "\n")
    case = ev.TestCase.load_dir(case_dir)
    reply = acp.TaskReply("m", "c", diff, False)
    return ev.EvalContext(case, case_dir / "workspace", case_dir / "workspace", reply)


def test_module_make_up():
    assert ev.__all__ == MEMBERS
    assert ev.__name__ == "eval"
    assert not hasattr(ev, "TaskReply")
    for name in MEMBERS[:12]:
        cls = getattr(ev, name)
        assert cls.__module__ == "vorn_agent._vorn_agent.eval" and cls.__qualname__ == name
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})
    for name in MEMBERS[12:]:
        assert getattr(ev, name).__module__ == "eval"
    assert ev.default_evaluator_names.__text_signature__ == "()"
    assert ev.evaluator_known.__text_signature__ == "(name)"


def test_registry_functions():
    names = ev.default_evaluator_names()
    assert names == DEFAULTS and ev.default_evaluator_names() is not names
    for name in DEFAULTS + ["output_matches"]:
        assert ev.evaluator_known(name) is True
    for name in ("", " tests_pass", "TESTS_PASS", "output_match"):
        assert ev.evaluator_known(name) is False
    with pytest.raises(TypeError, match="name"):
        ev.evaluator_known(1)


def test_evaluator_classes(tmp_path):
    for class_name, name in EVALUATORS.items():
        cls = getattr(ev, class_name)
        assert cls.__doc__ == f"Python wrapper for `{class_name}`." and cls.__text_signature__ == "()"
        assert cls().name() == name
        assert cls.evaluate.__text_signature__ == "($self, ctx)"
        with pytest.raises(TypeError, match="ctx"):
            cls().evaluate("not a context")
    skipped = ev.RustCompilesEvaluator().evaluate(make_context(tmp_path, language="python"))
    assert (skipped.passed, skipped.score, skipped.details) == (True, 1.0, "non-Rust case — skipped")
    ctx = make_context(tmp_path, diff="+fn parse() {}\n", patterns=["parse", "absent", "fn"])
    graded = ev.PatternMatchEvaluator().evaluate(ctx)
    assert graded.details == "2/3 patterns matched" and graded.score == pytest.approx(2 / 3)
    assert repr(graded) == "EvalResult(evaluator='pattern_match', passed=true, score=0.67)"
    assert ev.DiffNonemptyEvaluator().evaluate(ctx).details == "captured 15 bytes of diff"
    missing = ev.TestsPassEvaluator().evaluate(make_context(tmp_path))
    assert missing.details == f"no Cargo.toml at {tmp_path}/case/workspace/Cargo.toml"
    card = ev.Scorecard()
    card.push("demo", [skipped, graded])
    assert "| skip |  1.00 | non-Rust case — skipped" in card.render_table()
    assert card.all_passed() is True


def test_scorecard_table():
    card = ev.Scorecard()
    assert card.render_table() == "(no cases)\n"
    assert card.all_passed() is False and card.cases == []
    card.push("a", [ev.EvalResult.pass_("x", "")])
    assert card.render_table() == (
        "| case | evaluator | pass | score | details |\n"
        "| ---- | --------- | ---- | ----: | ------- |\n"
        "| a    | x         | ok   |  1.00 |         |\n")
    card.push("b", (ev.EvalResult.fail("y", "a|b\nc"), ev.EvalResult("z", True, 0.5, "d" * 70)))
    card.push("a", [])
    assert card.cases == ["a", "b", "a"]
    lines = card.render_table().splitlines()
    assert lines[3] == "| b    | y         | FAIL |  0.00 | a\\|b c" + " " * 54 + " |"
    assert lines[4].endswith(" |  0.50 | " + "d" * 59 + "… |")
    assert len(lines) == 5 and card.all_passed() is False
    assert len({len(line) for line in lines}) == 1
    with pytest.raises(TypeError, match="results"):
        card.push("c", "abc")
    with pytest.raises(TypeError, match="results"):
        card.push("c", [ev.EvalResult.pass_("x", ""), "no"])
    with pytest.raises(TypeError, match="results"):
        card.push("c", {ev.EvalResult.pass_("x", "")})
    card.push("c", ())
    assert card.cases == ["a", "b", "a", "c"]


@pytest.mark.parametrize("name, pad", [
    ("日本", 0), ("e\u0301", 3), ("\u2764\ufe0f", 2), ("\U0001F468\u200d\U0001F469\u200d\U0001F467", 2),
    ("\U0001F1FA\U0001F1F8", 2), ("a", 3),
])
def test_table_columns_follow_display_width(name, pad):
    card = ev.Scorecard()
    card.push(name, [ev.EvalResult.pass_("x", "")])
    assert card.render_table().splitlines()[2].startswith(f"| {name}{' ' * pad} | x ")


def test_case_scorecard():
    empty = ev.CaseScorecard("c", [])
    assert (empty.all_passed(), empty.mean_score()) == (False, 0.0)
    results = [ev.EvalResult.pass_("p", ""), ev.EvalResult.fail("f", ""), ev.EvalResult("h", True, 0.5, "")]
    card = ev.CaseScorecard(case_name="c", results=results)
    assert card.mean_score() == 0.5 and card.all_passed() is False
    assert card.case_name == "c"
    assert [r.evaluator for r in card.results] == ["p", "f", "h"]
    assert card.results[0] is not card.results[0]
    with pytest.raises(TypeError, match="results"):
        ev.CaseScorecard("c", "abc")
    with pytest.raises(TypeError, match="case_name"):
        ev.CaseScorecard(1, [])


def test_runner_config():
    config = ev.RunnerConfig("w")
    assert (config.worker_bin, config.timeout_ms, config.coder_mode) == ("w", 60000, False)
    assert config.mock_endpoint is None and config.model_override is None
    assert repr(config).startswith("<vorn_agent._vorn_agent.eval.RunnerConfig object at ")
    assert config.with_timeout_ms(1500) is config and config.timeout_ms == 1500
    config.with_timeout_ms(0)
    assert config.timeout_ms == 0
    config.with_timeout_ms(2**64 - 1)
    assert config.timeout_ms == 2**64 - 1
    for bad in (-1, 2**64):
        with pytest.raises(OverflowError):
            config.with_timeout_ms(bad)
    assert config.timeout_ms == 2**64 - 1
    with pytest.raises(TypeError, match="timeout_ms"):
        config.with_timeout_ms(1.5)
    with pytest.raises(TypeError, match="on"):
        config.with_coder_mode(1)
    chained = config.with_coder_mode(True).with_model("m").with_mock_endpoint(url="http://127.0.0.1:1")
    assert chained is config
    assert (config.coder_mode, config.model_override, config.mock_endpoint) == (True, "m", "http://127.0.0.1:1")
    with pytest.raises(AttributeError):
        config.timeout_ms = 5
    with pytest.raises(AttributeError):
        config.extra = 5
    assert ev.RunnerConfig(pathlib.Path("/bin/worker")).worker_bin == "/bin/worker"
    with pytest.raises(TypeError, match="worker_bin"):
        ev.RunnerConfig(b"/bin/worker")
    assert ev.RunnerConfig.with_timeout_ms.__text_signature__ == "($self, timeout_ms)"


CASES = pathlib.Path(__file__).resolve().parents[2] / "vorn-eval" / "cases"


def cargo_dir():
    import os
    import shutil
    found = shutil.which("cargo") or shutil.which("cargo", path=os.path.expanduser("~/.cargo/bin"))
    return os.path.dirname(found) if found else None


def test_example_rust_case_with_real_cargo(tmp_path, monkeypatch):
    import shutil
    directory = cargo_dir()
    if directory is None:
        pytest.skip("cargo is not installed")
    monkeypatch.setenv("PATH", directory + ":/usr/bin:/bin")
    cases = {case.name: case for case in ev.TestCase.load_all(CASES)}
    assert sorted(cases) == ["python-answer", "rust-add"]
    case = cases["rust-add"]
    workspace = tmp_path / "ws"
    shutil.copytree(case.workspace_fixture(), workspace)
    reply = acp.TaskReply("m", "c", case.mock_response.content, False)
    ctx = ev.EvalContext(case, workspace, case.workspace_fixture(), reply)
    # The fixture compiles but its test fails until the mock response is applied.
    assert ev.RustCompilesEvaluator().evaluate(ctx).details == "cargo check succeeded"
    failed = ev.TestsPassEvaluator().evaluate(ctx)
    assert not failed.passed and failed.details.startswith("cargo test failed: ")
    assert ev.DiffAppliesEvaluator().evaluate(ctx).details == "git apply --check accepted the captured diff"
    top.tools.apply_patch(case.mock_response.content, str(workspace))
    assert ev.TestsPassEvaluator().evaluate(ctx).details == "cargo test succeeded"
    (workspace / "src" / "lib.rs").write_text("pub fn add(a: i32) -> i32 { a + }\n")
    broken = ev.RustCompilesEvaluator().evaluate(ctx)
    assert broken.details.startswith("cargo check failed: error: expected expression")
