"""Peak memory and time of Config.load and Config.resolve on large hostile
configuration texts, each run in a fresh interpreter.

Fixtures, written at run time into a temporary directory:
  array    one unknown key holding an array of 5 million small integers (10 MB)
  keys     1.5 million top-level keys with small integers (16.5 MB, just under
           the 16 MiB input cap)
  short    as many top-level keys as the cap allows, the shortest first
and, each about 10 MB, the other smallest spellings of many values:
  strings  an array of one-letter strings
  empty    an array of empty arrays
  inline   an array of one-entry inline tables
  headers  table headers without keys
  dotted   keys of 32 dotted parts, each part a table
  nested   arrays nested 100 deep around one integer
  paths    table headers of 32 dotted parts
  singles  an array of one-element arrays of an integer
  deep     inline tables nested 100 deep around one integer
  tables   an array of tables, one header after another
and, each about 10 MB, old labels of a large `families` table, which the
migration to `[initiative]` translates (in memory: the file is left as it
is):
  families        its own section `[tenacity.families]`
  family-lines    dotted keys in `[tenacity]`, which moves to a new section
  family-roots    root lines `tenacity.families.x = ...`
  family-inline   an inline table in an inline `tenacity`
  family-entries  an inline `tenacity` that keeps many other entries
and small texts of many records that take their defaults, which read
whole while their values fit the floor of the read budget:
  backend-tables   1,703 `[[backends]]` of a name each (46 KB)
  preset-lists     20,000 `[permission_presets.pN]` of two `fs_read` paths
  preset-short     5,000 presets of one `fs_read` path
  preset-empty, mode-empty, profile-empty   10,000 empty presets, modes or profiles
and `backends = [{},{},...]`, a whole record for three bytes: just within the
floor (backend-floor, 51,000 records), just past it (backend-past, 60,000)
and at 10 MB (backend-records).
Each is read by Config.load (the document path) and, as the project layer
over the default configuration, by Config.resolve (the table path); those
holding backends, which only the machine's own configuration may set, as
that configuration (VORN_CONFIG) instead, under an empty project layer so
that the resolve still reads it on the table path. With --old-labels, each of the
others ends in a `[tenacity]` table of old labels, so that both read it
through the migration too.
A case file is read by eval.TestCase.load_dir:
  case-patterns    `expected_patterns = ["", "", ...]` of 15.7 MiB
Reported per run: the peak resident size of the process, its growth over the
process right after importing the module, that growth over the input size,
the wall time of the call, and whether it read the text or refused it (the
last line of the error). `Config.resolve*` is a resolve with the text as the
machine's own configuration, beneath an empty project file.
Linux only (/proc/self). Run after scripts/build:
  python3 bench/config_load_memory.py [--old-labels] [build-dir] [shape ...]
"""
import os
import pathlib
import subprocess
import sys
import tempfile

# The child resets its peak resident size once the module is imported (a
# process started by fork and exec starts from its parent's peak), so the
# peak it reads is that of the call. A refusal is printed after the figures.
CHILD = r"""
import sys, time
def status_kib(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
sys.path.insert(0, sys.argv[1])
from vorn_agent._vorn_agent import core, eval
core.Config()
with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status_kib("VmRSS")
start = time.perf_counter()
refusal = ""
try:
    if sys.argv[2] == "load":
        core.Config.load(sys.argv[3])
    elif sys.argv[2] == "case":
        eval.TestCase.load_dir(sys.argv[3])
    else:
        core.Config.resolve()
except (core.VornError, RuntimeError) as error:
    refusal = str(error).strip().splitlines()[-1]
elapsed = time.perf_counter() - start
print(before, status_kib("VmHWM"), elapsed, refusal)
"""


def write_array(path):
    count = 5_000_000
    path.write_text("unknown = [" + "1," * (count - 1) + "1]\n")


def write_keys(path):
    with open(path, "w") as f:
        for i in range(1_500_000):
            f.write(f"k{i:07d}=1\n")


def write_short(path):
    # No section of the configuration is spelled with capitals or digits.
    alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"
    def names():
        for length in range(1, 6):
            for i in range(len(alphabet) ** length):
                name = ""
                for _ in range(length):
                    i, digit = divmod(i, len(alphabet))
                    name += alphabet[digit]
                yield name
    written = 0
    with open(path, "w") as f:
        for name in names():
            line = f"{name}=1\n"
            # Room is left for the old-labels table that --old-labels adds.
            if written + len(line) > (16 << 20) - 64:
                break
            f.write(line)
            written += len(line)


def write_repeated(head, item, tail, size=10_000_000):
    def write(path):
        path.write_text(head + item * ((size - len(head) - len(tail)) // len(item)) + tail)
    return write


def write_lines(line_of, size=10_000_000, end=""):
    def write(path):
        with open(path, "w") as f:
            written = i = 0
            while written < size:
                line = line_of(i)
                f.write(line)
                written += len(line)
                i += 1
            f.write(end)
    return write


def write_records(count, line):
    def write(path):
        with open(path, "w") as f:
            for i in range(count):
                f.write(line.format(i))
    return write


def write_case(path):
    head = ('name = "n"\ndescription = "d"\nlanguage = "rust"\nprompt = "p"\nevaluators = []\n'
            'mock_response = ["x"]\nexpected_patterns = [')
    path.write_text(head + '"",' * ((int(15.7 * 2**20) - len(head) - 4) // 3) + '""]\n')


FIXTURES = {
    "array": write_array,
    "keys": write_keys,
    "short": write_short,
    "strings": write_repeated("unknown = [", '"a",', '"a"]\n'),
    "empty": write_repeated("unknown = [", "[],", "[]]\n"),
    "inline": write_repeated("unknown = [", "{a=1},", "{a=1}]\n"),
    "headers": write_lines(lambda i: f"[t{i:07d}]\n"),
    "dotted": write_lines(lambda i: f"k{i:07d}" + ".a" * 31 + "=1\n"),
    "nested": write_lines(lambda i: f"k{i:07d}=" + "[" * 100 + "1" + "]" * 100 + "\n"),
    "paths": write_lines(lambda i: f"[k{i:07d}" + ".a" * 31 + "]\n"),
    "singles": write_repeated("unknown = [", "[1],", "[1]]\n"),
    "deep": write_lines(lambda i: f"k{i:07d}=" + "{a=" * 100 + "1" + "}" * 100 + "\n"),
    "tables": write_repeated("", "[[a]]\n", ""),
    "families": write_lines(lambda i: "[tenacity.families]\n" if i == 0 else f'f{i:07d} = "relaxed"\n'),
    "family-lines": write_lines(lambda i: "[tenacity]\nrounds = 3\n" if i == 0 else f'families.f{i:07d} = "relaxed"\n'),
    "family-roots": write_lines(lambda i: f'tenacity.families.f{i:07d} = "relaxed"\n'),
    "family-inline": write_lines(lambda i: "tenacity = { families = { " if i == 0 else f'f{i:07d} = "relaxed", ',
                                 end='f = "relaxed" } }\n'),
    "family-entries": write_lines(lambda i: 'tenacity = { default = "relaxed", ' if i == 0 else f"k{i:07d} = 1, ",
                                  end="k = 1 }\n"),
    "backend-tables": write_records(1703, '[[backends]]\nname = "b{}"\n'),
    "preset-lists": write_records(20_000, '[permission_presets.p{}]\nfs_read = ["a","b"]\n'),
    "preset-short": write_records(5_000, '[permission_presets.p{}]\nfs_read = ["a"]\n'),
    "preset-empty": write_records(10_000, "[permission_presets.p{}]\n"),
    "mode-empty": write_records(10_000, "[modes.m{}]\n"),
    "profile-empty": write_records(10_000, "[profiles.p{}]\n"),
    "backend-floor": write_repeated("backends = [", "{},", "{}]\n", size=153_000),
    "backend-past": write_repeated("backends = [", "{},", "{}]\n", size=180_000),
    "backend-records": write_repeated("backends = [", "{},", "{}]\n"),
    "case-patterns": write_case,
}
# Project layers may not set backends: these are read as the machine's own
# configuration.
MACHINE_LEVEL = {"backend-tables", "backend-floor", "backend-past", "backend-records"}
CASES = {"case-patterns"}
LABELED = {"families", "family-lines", "family-roots", "family-inline", "family-entries"}

OLD_LABELS = '\n[tenacity]\ndefault = "relaxed"\n'


def with_old_labels(write):
    def write_both(path):
        write(path)
        with open(path, "a") as f:
            f.write(OLD_LABELS)
    return write_both


def run(python_dir, mode, fixture, root):
    env = {**os.environ, "HOME": str(root), "VORN_CONFIG_DIR": str(root / "user")}
    for name in ("VORN_CONFIG", "OLLAMA_HOST", "USERPROFILE"):
        env.pop(name, None)
    cwd = root
    target = fixture
    if mode == "base":
        # Without a project file the resolve would read the machine's file
        # as Config.load does; with one, the layers are merged as tables.
        env["VORN_CONFIG"] = str(fixture)
        cwd = root / "machine"
        layer = cwd / ".vorn" / "config.toml"
        layer.parent.mkdir(parents=True, exist_ok=True)
        layer.write_text("")
    elif mode == "case":
        target = root / "case"
        (target / "workspace").mkdir(parents=True, exist_ok=True)
        (target / "case.toml").unlink(missing_ok=True)
        os.link(fixture, target / "case.toml")
    elif mode == "resolve":
        cwd = root / "project"
        layer = cwd / ".vorn" / "config.toml"
        layer.parent.mkdir(parents=True, exist_ok=True)
        layer.unlink(missing_ok=True)
        os.link(fixture, layer)
    done = subprocess.run([sys.executable, "-c", CHILD, python_dir, mode, str(target)], env=env, cwd=cwd,
                          capture_output=True, text=True)
    if done.returncode != 0:
        return f"failed: {done.stderr.strip().splitlines()[-1]}"
    before, peak, elapsed, *refusal = done.stdout.split(maxsplit=3)
    growth = (int(peak) - int(before)) * 1024
    size = fixture.stat().st_size
    return (f"peak {int(peak) / 1024:8.1f} MiB  growth {growth / 2**20:8.1f} MiB  "
            f"{growth / size:5.1f}x input  {float(elapsed) * 1000:8.1f} ms  "
            f"{'refused: ' + refusal[0].strip() if refusal else 'read'}")


def main():
    args = sys.argv[1:]
    old_labels = "--old-labels" in args
    args = [arg for arg in args if arg != "--old-labels"]
    build = pathlib.Path(args[0] if args else pathlib.Path(__file__).parent.parent / "build").resolve()
    which = args[1:] or list(FIXTURES)
    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        for name in which:
            fixture = root / f"{name}.toml"
            (with_old_labels(FIXTURES[name]) if old_labels and name not in LABELED | CASES else FIXTURES[name])(fixture)
            print(f"{name}: {fixture.stat().st_size} bytes")
            modes = ("case",) if name in CASES else ("load", "base" if name in MACHINE_LEVEL else "resolve")
            for mode in modes:
                call = {"case": "TestCase.load_dir", "base": "Config.resolve*"}.get(mode, f"Config.{mode}")
                print(f"  {call:17s} {run(str(build / 'python'), mode, fixture, root)}")
            fixture.unlink()


if __name__ == "__main__":
    main()
