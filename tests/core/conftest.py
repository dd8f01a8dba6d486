import pathlib
import types

import pytest

ISOLATED_VARIABLES = ("HOME", "USERPROFILE", "VORN_CONFIG", "VORN_CONFIG_DIR", "OLLAMA_HOST")


@pytest.fixture(autouse=True)
def isolated(tmp_path, monkeypatch):
    """A home directory and a working directory below it, with none of the
    configuration's environment variables set but HOME; every test of core
    runs in one, so no configuration of the machine can leak in."""
    for name in ISOLATED_VARIABLES:
        monkeypatch.delenv(name, raising=False)
    home = tmp_path / "home"
    work = home / "work"
    work.mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(work)

    def write(path, text):
        path = pathlib.Path(path)
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
        return path.resolve()

    return types.SimpleNamespace(home=home, work=work, user=home / ".vorn", write=write)
