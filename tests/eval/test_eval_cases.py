import os
import pathlib

import pytest

import vorn_agent._vorn_agent as top
from peak_memory import peak_rise

ev = top.eval
acp = top.acp_worker

VALID = (
    'name = "demo"\ndescription = "d"\nlanguage = "rust"\nprompt = "p"\n'
    'evaluators = ["diff_nonempty"]\nexpected_output = "42"\n[mock_response]\ncontent = "hi"\n'
)


def make_case(root, name="case", toml=VALID, workspace=True):
    case_dir = root / name
    case_dir.mkdir(parents=True, exist_ok=True)
    if isinstance(toml, bytes):
        (case_dir / "case.toml").write_bytes(toml)
    elif toml is not None:
        (case_dir / "case.toml").write_text(toml)
    if workspace:
        (case_dir / "workspace").mkdir(exist_ok=True)
    return case_dir


def load_error(path):
    with pytest.raises(RuntimeError) as caught:
        ev.TestCase.load_dir(path)
    return str(caught.value)


def test_load_dir_reads_the_case(tmp_path):
    case_dir = make_case(tmp_path)
    case = ev.TestCase.load_dir(case_dir)
    assert (case.name, case.description, case.language, case.prompt) == ("demo", "d", "rust", "p")
    assert case.evaluators == ["diff_nonempty"] and case.expected_patterns == []
    assert case.expected_output == "42"
    assert case.mock_response.content == "hi"
    assert case.case_dir == str(case_dir)
    assert case.workspace_fixture() == str(case_dir / "workspace")
    assert case.is_rust() is True
    assert repr(case) == "TestCase(name='demo', language='rust', evaluators=[\"diff_nonempty\"])"
    # Every read hands out a copy.
    case.evaluators.append("x")
    assert case.evaluators == ["diff_nonempty"]
    assert case.mock_response is not case.mock_response
    relative = ev.TestCase.load_dir(os.path.relpath(case_dir))
    assert relative.case_dir == os.path.relpath(case_dir)


@pytest.mark.parametrize(
    "toml, expected",
    [
        (None, "load_dir: missing case.toml in {dir}"),
        (b'name = "\xff"\n', "load_dir: stream did not contain valid UTF-8"),
    ],
)
def test_load_dir_failures_before_parsing(tmp_path, toml, expected):
    case_dir = make_case(tmp_path, toml=toml)
    assert load_error(case_dir) == expected.format(dir=case_dir)


def test_load_dir_reports_parse_errors_with_their_position(tmp_path):
    case_dir = make_case(tmp_path, toml="name = 1\ndescription = 2\n")
    message = load_error(case_dir)
    assert message.startswith(f"load_dir: parse {case_dir}/case.toml: TOML parse error at line 2, column 15\n")
    assert message.rstrip("\n").endswith("\ninvalid type: integer `2`, expected a string")
    case_dir = make_case(tmp_path, "empty", toml="")
    message = load_error(case_dir)
    assert "TOML parse error at line 1, column 1\n" in message
    assert message.rstrip("\n").endswith("missing field `name`")


def test_missing_directory_and_fixture(tmp_path):
    missing = tmp_path / "absent"
    assert load_error(missing) == f"load_dir: missing case.toml in {missing}"
    case_dir = make_case(tmp_path, workspace=False)
    assert load_error(str(case_dir)) == f"load_dir: case demo declares no workspace fixture at {case_dir}/workspace"


def test_load_all_sorts_by_entry_name(tmp_path):
    for name in ("b", "a", "B"):
        make_case(tmp_path, name, VALID.replace('"demo"', f'"{name}-case"'))
    (tmp_path / "notes.txt").write_text("")
    (tmp_path / "c").mkdir()
    cases = ev.TestCase.load_all(tmp_path)
    assert [c.name for c in cases] == ["B-case", "a-case", "b-case"]
    assert ev.TestCase.load_all(tmp_path / "c") == []
    with pytest.raises(RuntimeError, match=r"^load_all: cases dir does not exist: .*nowhere$"):
        ev.TestCase.load_all(tmp_path / "nowhere")
    make_case(tmp_path, "broken", "name = 1\n")
    with pytest.raises(RuntimeError, match=r"^load_all: parse .*broken/case.toml"):
        ev.TestCase.load_all(tmp_path)


# A case file is read under the bound of a configuration file: empty
# patterns up to the input cap, which would take some twenty times their
# text, are refused as a parse error of the case, within twelve times it.
@pytest.mark.skipif(not os.path.exists("/proc/self/clear_refs"), reason="needs /proc/self/clear_refs")
def test_patterns_that_outgrow_their_text_are_refused_in_bounds(tmp_path):
    text = "expected_patterns = [" + '"",' * 5_480_000 + '""]\n' + VALID
    case_dir = make_case(tmp_path, toml=text)
    rise, error = peak_rise("top.eval.TestCase.load_dir(sys.argv[1])", case_dir,
                            setup="import vorn_agent._vorn_agent as top\n", errors="RuntimeError")
    assert error.startswith(f"load_dir: parse {case_dir}/case.toml: TOML parse error at line 1, column 21\n")
    assert "\nconfiguration values take more than " in error, error[-300:]
    assert rise < 12 * len(text)


def test_test_case_surface():
    with pytest.raises(TypeError):
        ev.TestCase()
    for bad in (b"/tmp", 5):
        with pytest.raises(TypeError, match="dir"):
            ev.TestCase.load_dir(bad)
    assert ev.TestCase.load_dir.__text_signature__ == "($cls, dir)"
    assert ev.TestCase.load_all.__doc__.endswith("Load every case under `cases_dir/`. Sorted by case name.")
    assert ev.TestCase.default_cases_dir().endswith("vorn_agent/cases")
    assert ev.TestCase.expected_output.__doc__ == (
        "The `output_matches` expected stdout (#957), if the case declares one.")
    assert ev.MockResponse(content="x").content == "x"
    with pytest.raises(TypeError, match="content"):
        ev.MockResponse(1)
    with pytest.raises(AttributeError):
        ev.MockResponse("x").content = "y"


def test_eval_result():
    ok = ev.EvalResult.pass_("x", "")
    assert (ok.evaluator, ok.passed, ok.score, ok.details) == ("x", True, 1.0, "")
    assert repr(ok) == str(ok) == "EvalResult(evaluator='x', passed=true, score=1.00)"
    assert repr(ev.EvalResult.fail("x", "d")) == "EvalResult(evaluator='x', passed=false, score=0.00)"
    made = ev.EvalResult("it's", False, 1, "d")
    assert made.score == 1.0 and isinstance(made.score, float)
    shown = {
        7.25: "7.25", 0.5: "0.50", 2 / 3: "0.67", 0.125: "0.12", float("nan"): "NaN",
        float("inf"): "inf", float("-inf"): "-inf",
    }
    for score, text in shown.items():
        assert repr(ev.EvalResult("e", True, score, "")) == f"EvalResult(evaluator='e', passed=true, score={text})"
    assert repr(made) == "EvalResult(evaluator='it's', passed=false, score=1.00)"
    with pytest.raises(TypeError, match="passed"):
        ev.EvalResult("x", 1, 1.0, "")
    with pytest.raises(TypeError, match="score"):
        ev.EvalResult("x", True, "1", "")
    with pytest.raises(AttributeError):
        ok.score = 0.0


def test_eval_context_copies_and_conversions(tmp_path):
    case = ev.TestCase.load_dir(make_case(tmp_path))
    reply = acp.TaskReply("m", "c", "d", False)
    ctx = ev.EvalContext(case, pathlib.Path("/nonexistent/ws"), "/base", reply)
    assert ctx.workspace == "/nonexistent/ws" and ctx.baseline == "/base"
    assert ctx.case is not ctx.case and repr(ctx.case) == repr(case)
    assert type(ctx.reply) is acp.TaskReply
    assert type(ctx.reply).__module__ == "vorn_agent._vorn_agent.acp_worker"
    assert ctx.reply.to_json() == reply.to_json()
    with pytest.raises(TypeError, match="reply"):
        ev.EvalContext(case, "/w", "/b", "s")
    with pytest.raises(TypeError, match="case"):
        ev.EvalContext("c", "/w", "/b", "s")
    with pytest.raises(TypeError, match="workspace"):
        ev.EvalContext(case, b"/w", "/b", reply)
