import pathlib
import sys

# The test-only extension modules are built next to the package; scripts/test
# puts both on PYTHONPATH. This keeps a bare `pytest` from the build tree working too.
_build = pathlib.Path(__file__).resolve().parent.parent / "build"
for sub in ("python", "test-modules"):
    path = str(_build / sub)
    if (_build / sub).is_dir() and path not in sys.path:
        sys.path.append(path)
