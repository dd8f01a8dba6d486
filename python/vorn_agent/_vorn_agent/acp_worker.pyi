"""The coding worker's per-session state, its task reply record and diff capture.

An empty `model_id` and an unreadable wire text raise `RuntimeError`.
"""

from typing import final

from _typeshed import StrPath

__all__ = ["Session", "TaskReply", "is_empty_diff", "capture_diff"]

@final
class Session:
    """Per-session ACP state."""

    def __new__(cls, workspace_path: StrPath, coder_enabled: bool = False, model_override: str | None = None) -> Session:
        """Hold these values unchanged; nothing is checked."""
    @property
    def workspace_path(self) -> str:
        """The session's workspace directory."""
    @property
    def coder_enabled(self) -> bool:
        """Whether the coder is enabled for the session."""
    @property
    def model_override(self) -> str | None:
        """The session's model override, or None."""

@final
class TaskReply:
    """One ACP `prompt` reply. `model_id` is mandatory: the constructor raises if it's empty."""

    def __new__(
        cls, model_id: str, content: str, diff: str, diff_applied: bool, emission_shape: str | None = None
    ) -> TaskReply:
        """A reply; `empty_diff` is computed from `diff`."""
    def to_json(self) -> str:
        """Serialize to a JSON string (the ACP wire format)."""
    @classmethod
    def from_json(cls, s: str) -> TaskReply:
        """Parse a JSON string in ACP wire format back into a `TaskReply`."""
    @property
    def model_id(self) -> str:
        """The model that produced the reply."""
    @property
    def content(self) -> str:
        """The reply's text."""
    @property
    def diff(self) -> str:
        """The workspace diff captured after the turn."""
    @property
    def empty_diff(self) -> bool:
        """Whether `diff` counts as empty (white space only)."""
    @property
    def diff_applied(self) -> bool:
        """Whether the diff was applied, as the producer reports."""
    @property
    def emission_shape(self) -> str | None:
        """The shape of the model's emission ("whole_files", "unified_diff", "prose", ...), or None."""

def is_empty_diff(diff: str) -> bool:
    """True if `diff` is empty per the worker's definition (Unicode white space only)."""

def capture_diff(workspace: StrPath) -> str:
    """Capture `git diff --no-color` at `workspace`; "" when git fails or cannot run."""
