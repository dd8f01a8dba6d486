"""Workspace tools: confined reads and writes, regex search, unified diffs applied in place.

Every failure of an operation raises `ToolsError` carrying its top message only.
"""

from typing import final

from _typeshed import StrPath

__all__ = ["Hit", "read", "edit", "search", "apply_patch", "apply_whole_files", "ToolsError"]

@final
class Hit:
    """One search result row (no constructor; made by `search`)."""

    @property
    def path(self) -> str:
        """The file that matched."""
    @property
    def line_number(self) -> int:
        """The matching line's number, counted from 1."""
    @property
    def line(self) -> str:
        """The matching line's text."""

def read(path: StrPath) -> str:
    """Read a UTF-8 file from disk with size + encoding validation."""

def edit(path: StrPath, patch: str) -> None:
    """Apply a single-file unified diff under the directory that holds `path`."""

def search(pattern: str, root: StrPath) -> list[Hit]:
    """Regex-search every text file under `root`; returns the hits (capped at 1000)."""

def apply_patch(diff: str, root: StrPath) -> None:
    """Apply a multi-file unified diff under `root`."""

def apply_whole_files(workspace: StrPath, files: dict[str, str]) -> list[str]:
    """Atomically write `(relative_path -> contents)` pairs into `workspace`; returns the paths written."""

class ToolsError(Exception):
    """Raised by every failing tool operation, with the failure's top message."""
