"""Old labels in configuration files: the per-user file is rewritten under
the configuration lock, any other file is only translated in memory, and
each load says what happened on sys.stderr. Every test runs in the isolated
home of the `isolated` fixture; loads that depend on the process-wide lock
note, or that race each other, run in fresh interpreters."""
import os
import subprocess
import sys
import time

from vorn_agent._vorn_agent import core

Tier = core.Tier
DASH = "\u2014"

OLD = ('# written by an older release\n'
       '[tenacity]  # how hard to push\n'
       'default = "standard"\n'
       'families.coder = "relentless"  # keeps going\n')
NEW = ('# written by an older release\n'
       '[initiative]  # how hard to push\n'
       'default = "measured"\n'
       'families.coder = "eager"  # keeps going\n')
CHANGES = ("tenacity.default 'standard' -> initiative.default 'measured', "
           "tenacity.families.coder 'relentless' -> initiative.families.coder 'eager'")


def in_memory(path):
    return (f"vorn: warning: config {path} uses old psyche labels ({CHANGES}); "
            "loading translated original text in memory, the file is unchanged\n")


def leftovers(path):
    """Files beside the configuration other than the reclaim file, which
    stays for good once a wait made it."""
    return sorted(set(os.listdir(path.parent)) - {path.name, path.name + ".lock.reclaim"})


def run_python(script, *args):
    return subprocess.Popen([sys.executable, "-c", script, *args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True,
                            env={**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)})


def finished(process):
    out, err = process.communicate(timeout=60)
    assert process.returncode == 0, err
    return out, err


def test_per_user_file_is_rewritten(isolated, capsys):
    path = isolated.write(isolated.user / "config.toml", OLD)
    os.chmod(path, 0o600)
    core.Config.load(str(path))
    assert capsys.readouterr().err == (
        f"vorn: migrated config {path}: {CHANGES}; loaded translated original text\n")
    assert path.read_text() == NEW
    assert os.stat(path).st_mode & 0o777 == 0o600
    assert leftovers(path) == []
    core.Config.resolve()
    assert capsys.readouterr().err == ""


def test_warning_for_a_path_that_is_not_utf8(isolated, capsys):
    # The path's undecodable byte reaches the line replaced, as in the texts
    # of VornError; the warning is never dropped.
    raw = os.fsencode(isolated.work) + b"/old\xff.toml"
    with open(raw, "w") as f:
        f.write(OLD)
    core.Config.load(os.fsdecode(raw))
    assert capsys.readouterr().err == in_memory(f"{isolated.work}/old\ufffd.toml")


def test_already_new_levels_are_still_moved(isolated, capsys):
    path = isolated.write(isolated.user / "config.toml", '[tenacity]\ndefault = "patient"\n')
    core.Config.resolve()
    assert capsys.readouterr().err == f"vorn: migrated config {path}: ; loaded translated original text\n"
    assert path.read_text() == '[initiative]\ndefault = "patient"\n'


def test_other_files_are_translated_in_memory_only(isolated, monkeypatch, capsys):
    path = isolated.write("vorn.toml", OLD)
    monkeypatch.setenv("VORN_CONFIG", str(path))
    for _ in range(2):
        core.Config.resolve()
        assert capsys.readouterr().err == in_memory(path)
    # A path that leaves the per-user directory again is not inside it.
    isolated.user.mkdir()
    escaped = isolated.user / ".." / "work" / "vorn.toml"
    core.Config.load(str(escaped))
    assert capsys.readouterr().err == in_memory(escaped)
    assert path.read_text() == OLD


def test_a_held_lock_is_noted_once_per_process(isolated):
    def held(name, text):
        path = isolated.write(isolated.user / name / "config.toml", text)
        lock = isolated.write(isolated.user / name / "config.toml.lock", "1:1-1-0\n")
        note = (f"cannot lock config {path} for migration: could not acquire {lock} {DASH} "
                "another live process appears to be writing it; try again (held by pid 1)")
        return path, note

    script = ("import sys\nfrom vorn_agent._vorn_agent import core\n"
              "core.Config.load(sys.argv[1])\nprint('--', file=sys.stderr)\ncore.Config.load(sys.argv[1])\n")
    old, old_note = held("old", OLD)
    new, new_note = held("new", NEW)
    old_run, new_run = run_python(script, str(old)), run_python(script, str(new))
    assert finished(old_run)[1] == in_memory(old)[:-1] + f"; {old_note}\n--\n" + in_memory(old)
    assert finished(new_run)[1] == (
        f"vorn: warning: {new_note}; loaded original text in memory; "
        "config changes from this command were not saved\n--\n")
    assert old.read_text() == OLD and new.read_text() == NEW


def test_concurrent_migrations_leave_one_correct_file(isolated):
    path = isolated.write(isolated.user / "config.toml", OLD)
    # Every process loads at the same moment, well after its import.
    script = ("import sys, time\nfrom vorn_agent._vorn_agent import core\n"
              "time.sleep(max(0.0, float(sys.argv[2]) - time.time()))\n"
              "core.Config.load(sys.argv[1])\n")
    start = time.time() + 2.0
    processes = [run_python(script, str(path), str(start)) for _ in range(4)]
    errors = [finished(process)[1] for process in processes]
    migrated = f"vorn: migrated config {path}: {CHANGES}; loaded translated original text\n"
    # One process rewrites the file; the others wait for the lock and then
    # find nothing left to migrate.
    assert sorted(errors) == ["", "", "", migrated]
    assert path.read_text() == NEW
    assert leftovers(path) == []
