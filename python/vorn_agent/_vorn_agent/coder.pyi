"""Coding prompts built from a workspace, and model emissions classified and normalised.

A workspace that cannot be scanned raises `CoderError`.
"""

from typing import Final, Literal, final

from _typeshed import StrOrBytesPath

__all__ = [
    "Emission", "CoderPrompt", "normalize_emission", "build_prompt", "scan_workspace_for_files",
    "whole_files_emission", "CoderError", "DEFAULT_CONTEXT_CAP_CHARS", "WHOLE_FILE_SYSTEM_PROMPT",
]

@final
class Emission:
    """Classified emission shape returned by `normalize_emission` (no constructor).

    `kind` tells the shapes apart; the payload comes from the matching `as_...()` method.
    """

    @property
    def kind(self) -> Literal["whole_files", "unified_diff", "prose"]:
        """One of "whole_files", "unified_diff" or "prose"."""
    def is_whole_files(self) -> bool:
        """Whether the emission is whole files."""
    def is_unified_diff(self) -> bool:
        """Whether the emission is a unified diff."""
    def is_prose(self) -> bool:
        """Whether the emission is prose."""
    def as_whole_files(self) -> dict[str, str] | None:
        """Relative path to contents, in path order, for whole files; else None."""
    def as_unified_diff(self) -> str | None:
        """The diff text for a unified diff; else None."""
    def as_prose(self) -> str | None:
        """The text for prose; else None."""

@final
class CoderPrompt:
    """Built prompt: `system` + `user` strings ready for inference, plus the files injected (no constructor)."""

    @property
    def system(self) -> str:
        """The system prompt."""
    @property
    def user(self) -> str:
        """The user text: the task and the injected files."""
    @property
    def included_files(self) -> list[str]:
        """The relative paths injected, in prompt order (a new list)."""

def normalize_emission(raw: str) -> Emission:
    """Parse a raw model reply into an `Emission`."""

def build_prompt(workspace: StrOrBytesPath, task: str) -> CoderPrompt:
    """Build a coder prompt for `task`, injecting the relevant files under `FILE:` / `END-FILE` markers."""

def scan_workspace_for_files(workspace: StrOrBytesPath, task: str) -> list[str]:
    """Scan `workspace` for files relevant to `task`; returns relative path strings."""

def whole_files_emission(files: dict[str, str]) -> Emission:
    """Build a whole-files `Emission` from a path-to-contents dict."""

class CoderError(Exception):
    """Raised when a workspace cannot be scanned or a file in it cannot be read."""

DEFAULT_CONTEXT_CAP_CHARS: Final[int]
"""The prompt's size cap in UTF-8 bytes: 32000."""
WHOLE_FILE_SYSTEM_PROMPT: Final[str]
"""The system prompt that asks the model for whole files between `FILE:` and `END-FILE` lines."""
