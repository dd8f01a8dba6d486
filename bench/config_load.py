"""Speed of Config.load and Config.resolve against Python's tomllib parsing the same texts.

The fixture (written by build/vorn-core/config_load_fixture) is a base file with all 34
sections and about 330 keys, a project file layered over it and three backend drop-ins.
Times in one run, best of many:
  - Config.load(base) against tomllib.loads(base text) alone (parsing only, no checking);
  - Config.resolve() over base, project and drop-ins against tomllib.loads of the five texts;
  - a cold process importing the module and resolving, against `python -c "import tomllib"`.
Run after scripts/build and `ninja -C build config_load_fixture`:
  python3 bench/config_load.py [build-dir]
"""
import os
import pathlib
import subprocess
import sys
import tempfile
import timeit
import tomllib


def best_us(*calls, rounds=400):
    """The best time of each call, the calls interleaved so that load on the
    machine falls on all of them alike."""
    best = [float("inf")] * len(calls)
    for _ in range(rounds):
        for i, call in enumerate(calls):
            start = timeit.default_timer()
            call()
            best[i] = min(best[i], timeit.default_timer() - start)
    return [time * 1e6 for time in best]


def cold_ms(args, env, cwd, runs=15):
    times = []
    for _ in range(runs):
        start = timeit.default_timer()
        subprocess.run(args, env=env, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        times.append(timeit.default_timer() - start)
    return min(times) * 1e3


def main():
    build = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent / "build").resolve()
    sys.path.insert(0, str(build / "python"))
    from vorn_agent._vorn_agent import core

    with tempfile.TemporaryDirectory() as tmp:
        root = pathlib.Path(tmp)
        subprocess.run([build / "vorn-core" / "config_load_fixture", root], check=True, stdout=subprocess.DEVNULL)
        base = root / "base.toml"
        project = root / "project"
        files = [base, project / ".vorn" / "config.toml", *sorted((root / "user" / "backends").glob("*.toml"))]
        texts = [path.read_text() for path in files]
        env = {**os.environ, "HOME": str(root), "VORN_CONFIG": str(base), "VORN_CONFIG_DIR": str(root / "user"),
               "PYTHONPATH": str(build / "python")}
        env.pop("OLLAMA_HOST", None)
        os.environ.update({k: env[k] for k in ("HOME", "VORN_CONFIG", "VORN_CONFIG_DIR")})
        os.chdir(project)

        resolved = core.Config.resolve()
        assert len(resolved.backends) == 7, [b.name for b in resolved.backends]

        load_us, parse_us, resolve_us, parse_all_us = best_us(
            lambda: core.Config.load(base), lambda: tomllib.loads(texts[0]), lambda: core.Config.resolve(),
            lambda: [tomllib.loads(text) for text in texts])
        cold_resolve = cold_ms([sys.executable, "-c",
                                "from vorn_agent._vorn_agent import core; core.Config.resolve()"], env, project)
        cold_tomllib = cold_ms([sys.executable, "-c", "import tomllib"], env, project)

    print(f"fixture: base {len(texts[0])} bytes, {len(texts)} files, {sum(map(len, texts))} bytes in all")
    print(f"Config.load(base)                  {load_us:8.1f} us")
    print(f"tomllib.loads(base)                {parse_us:8.1f} us   ratio {parse_us / load_us:5.2f}x")
    print(f"Config.resolve()                   {resolve_us:8.1f} us")
    print(f"tomllib.loads of the five texts    {parse_all_us:8.1f} us   ratio {parse_all_us / resolve_us:5.2f}x")
    print(f"cold: import + Config.resolve()    {cold_resolve:8.1f} ms")
    print(f"cold: python -c 'import tomllib'   {cold_tomllib:8.1f} ms   difference {cold_resolve - cold_tomllib:5.1f} ms")


if __name__ == "__main__":
    main()
