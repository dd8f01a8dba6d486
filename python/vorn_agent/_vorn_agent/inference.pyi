"""Chat clients for local model servers (Ollama and OpenAI-compatible), as asyncio awaitables.

Every method that waits for a server returns an `asyncio.Future` of the running loop; the
work starts at once, before the future is awaited. A failed call sets `RuntimeError`
("complete: ...") on the future; cancelling the future abandons the request.
"""

import asyncio
from typing import final

from .core import Tier, VornError as VornError

__all__ = [
    "Message", "ChatRequest", "ChatReply", "ModelInfo", "LocalOllamaBackend", "LocalVllmBackend",
    "BackendRegistry", "duration_millis", "VornError",
]

@final
class Message:
    """One chat message (role + content)."""

    def __new__(cls, role: str, content: str) -> Message:
        """A message with any role text."""
    @classmethod
    def system(cls, content: str) -> Message:
        """A message with the role "system"."""
    @classmethod
    def user(cls, content: str) -> Message:
        """A message with the role "user"."""
    @classmethod
    def assistant(cls, content: str) -> Message:
        """A message with the role "assistant"."""
    @property
    def role(self) -> str:
        """The message's role."""
    @property
    def content(self) -> str:
        """The message's text."""

@final
class ChatRequest:
    """A chat completion request: messages + optional `max_tokens`."""

    def __new__(cls) -> ChatRequest:
        """An empty request without `max_tokens`."""
    def system(self, content: str) -> ChatRequest:
        """Append a system message and return `self` for chaining."""
    def user(self, content: str) -> ChatRequest:
        """Append a user message and return `self` for chaining."""
    def assistant(self, content: str) -> ChatRequest:
        """Append an assistant message and return `self` for chaining."""
    def with_max_tokens(self, n: int) -> ChatRequest:
        """Set `max_tokens` (0 to 2**32 - 1) and return `self` for chaining."""
    @property
    def messages(self) -> list[Message]:
        """Copies of the messages, oldest first."""
    @property
    def max_tokens(self) -> int | None:
        """The completion budget, or None when never set."""

@final
class ChatReply:
    """A chat completion reply (content + model id)."""

    def __new__(cls, content: str, model_id: str) -> ChatReply:
        """A reply holding these two texts."""
    @property
    def content(self) -> str:
        """The reply's text."""
    @property
    def model_id(self) -> str:
        """The model that answered, as the server named it."""
    def audit_string(self, backend_name: str) -> str:
        """The audit-trail line "backend=<name> model_id=<id>"."""

@final
class ModelInfo:
    """One row from `LocalVllmBackend.list_models` (no constructor)."""

    @property
    def id(self) -> str:
        """The model's id as the server lists it."""

@final
class LocalOllamaBackend:
    """Ollama-compatible HTTP backend."""

    def __new__(cls, endpoint: str, model: str) -> LocalOllamaBackend:
        """A backend for `model` at the base URL `endpoint`."""
    def endpoint(self) -> str:
        """Endpoint URL the backend is bound to."""
    @classmethod
    def default_endpoints(cls) -> list[str]:
        """Built-in fallback endpoint list (in-cluster proxy + private names + localhost)."""
    @classmethod
    def discover(cls, model: str) -> asyncio.Future[LocalOllamaBackend]:
        """Probe endpoints (env first, then defaults) and resolve to a backend at the first reachable one."""
    @classmethod
    def discover_strict(cls, model: str) -> asyncio.Future[LocalOllamaBackend]:
        """Strict probe: every candidate (including any env override) must answer `/api/tags`."""
    def complete(self, request: ChatRequest) -> asyncio.Future[ChatReply]:
        """Issue one chat completion; retries 5xx/connection errors transparently."""
    def supports_tier(self, tier: Tier) -> bool:
        """Whether the backend serves `tier` (every tier)."""
    def name(self) -> str:
        """The backend kind's name, "ollama-local"."""
    def model_id(self) -> str:
        """The model the backend asks for."""

@final
class LocalVllmBackend:
    """vLLM (OpenAI-compatible) HTTP backend."""

    def __new__(cls, endpoint: str, model: str, api_key: str | None = None) -> LocalVllmBackend:
        """A backend for `model` at the base URL `endpoint`, sending `api_key` as a bearer token."""
    def endpoint(self) -> str:
        """Endpoint URL the backend is bound to."""
    def complete(self, request: ChatRequest) -> asyncio.Future[ChatReply]:
        """Issue one chat completion (`POST /v1/chat/completions`); retries 5xx/connection errors."""
    def list_models(self) -> asyncio.Future[list[ModelInfo]]:
        """`GET /v1/models`: the models the server offers."""
    def supports_tier(self, tier: Tier) -> bool:
        """Whether the backend serves `tier` (every tier)."""
    def name(self) -> str:
        """The backend kind's name, "vllm-local"."""
    def model_id(self) -> str:
        """The model the backend asks for."""

@final
class BackendRegistry:
    """Registry of inference backends; pick by tier."""

    def __new__(cls) -> BackendRegistry:
        """An empty registry."""
    def register_ollama(self, backend: LocalOllamaBackend) -> asyncio.Future[None]:
        """Register a `LocalOllamaBackend`."""
    def register_vllm(self, backend: LocalVllmBackend) -> asyncio.Future[None]:
        """Register a `LocalVllmBackend`."""
    def names(self) -> asyncio.Future[list[str]]:
        """Backend names in registration order."""
    def len(self) -> asyncio.Future[int]:
        """Backend count."""

def duration_millis(ms: int) -> int:
    """`Duration` builder exported for tests that want to tweak timeouts: `ms` itself."""
