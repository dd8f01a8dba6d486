"""A registry of JSON-RPC method handlers written in Python, and the built-in tool list."""

from collections.abc import Callable
from typing import final

__all__ = ["McpServer", "default_tool_definitions"]

@final
class McpServer:
    """Handler registry: maps JSON-RPC method names to sync Python callables.

    Each callable receives the `params` value as a JSON string and must return a value that
    `json.dumps` accepts.
    """

    def __new__(cls) -> McpServer:
        """An empty registry."""
    def register(self, method: str, callback: Callable[[str], object]) -> None:
        """Register a Python callable for `method`, replacing an earlier one."""
    def handle(self, method: str, params_json: str) -> str | None:
        """Dispatch one request to its handler and return the JSON-encoded result; None if unregistered."""
    def registered_methods(self) -> list[str]:
        """Names of registered methods."""

def default_tool_definitions() -> str:
    """The four built-in tools (`code_read`, `code_edit`, `code_search`, `goal_run`) as a JSON array."""
