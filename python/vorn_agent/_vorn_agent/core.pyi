"""Configuration, routing tiers and identifiers.

Failures of loading, resolving and parsing raise `VornError` (the same type as
`inference.VornError`).
"""

from collections.abc import Sequence
from typing import ClassVar, final

from _typeshed import StrPath

__all__ = ["Tier", "Classification", "Router", "ModelId", "SessionId", "BackendConfig", "ProviderConfig", "Config", "VornError"]

@final
class Tier:
    """A routing tier: one of the four shared objects `Fast`, `Standard`, `Complex`, `Review`.

    There is no constructor. `str()` gives the label ("FAST", ...), `int()` the number 0 to 3;
    a tier equals its number, and tiers are not ordered or hashable.
    """

    Fast: ClassVar[Tier]
    """Tier 0, label "FAST"."""
    Standard: ClassVar[Tier]
    """Tier 1, label "STANDARD"."""
    Complex: ClassVar[Tier]
    """Tier 2, label "COMPLEX"."""
    Review: ClassVar[Tier]
    """Tier 3, label "REVIEW"."""
    __hash__: ClassVar[None]  # type: ignore[assignment]

    @classmethod
    def parse(cls, s: str) -> Tier:
        """Parse a label ("FAST", ...; ASCII letters in any case) back into a tier; else `VornError`."""
    def __int__(self) -> int:
        """The tier's number, 0 to 3."""
    def __eq__(self, value: object, /) -> bool:
        """Equal to the same tier, or to its number."""
    def __ne__(self, value: object, /) -> bool:
        """The negation of `==`."""

@final
class Classification:
    """One classification result of `Router.classify_detailed` (no constructor)."""

    @property
    def tier(self) -> Tier:
        """The chosen tier (the shared object)."""
    @property
    def confidence(self) -> float:
        """How sure the rule that matched is: 1.0, 0.85, 0.8, 0.7 or 0.5."""
    @property
    def reasons(self) -> list[str]:
        """Why the tier was chosen (a new list on every read)."""

@final
class Router:
    """Tier router. Construct with `Router()` or `Router.with_override(tier)`."""

    def __new__(cls) -> Router:
        """A router that classifies prompts by its rules."""
    @classmethod
    def with_override(cls, tier: Tier) -> Router:
        """Build a router that always returns `tier` (confidence 1.0)."""
    def classify(self, prompt: str) -> Tier:
        """Return just the chosen tier for `prompt`."""
    def classify_detailed(self, prompt: str) -> Classification:
        """Return the full classification (tier + confidence + reasons)."""

@final
class ModelId:
    """Strongly-typed model identifier for audit-trail purposes; `str()` gives the identifier."""

    def __new__(cls, id: str) -> ModelId:
        """Wrap a model identifier."""
    def as_str(self) -> str:
        """The identifier."""
    def __eq__(self, value: object, /) -> bool:
        """Equal to a `ModelId` with the same text."""
    def __ne__(self, value: object, /) -> bool:
        """The negation of `==`."""
    def __hash__(self) -> int:
        """A hash of the identifier's bytes."""

@final
class SessionId:
    """Opaque session identifier (UUID v4); `str()` gives its hyphenated form."""

    def __new__(cls) -> SessionId:
        """A new random identifier."""
    @classmethod
    def parse(cls, s: str) -> SessionId:
        """Parse a session id: hyphenated, bare hex digits, in braces or after "urn:uuid:"; else `VornError`."""
    def __eq__(self, value: object, /) -> bool:
        """Equal to a `SessionId` with the same 16 bytes."""
    def __ne__(self, value: object, /) -> bool:
        """The negation of `==`."""
    def __hash__(self) -> int:
        """A hash of the identifier's bytes."""

@final
class BackendConfig:
    """One inference backend entry."""

    def __new__(cls, name: str, endpoint: str, model: str, tiers: Sequence[Tier]) -> BackendConfig:
        """A backend entry with these four keys; every other key keeps its default."""
    @property
    def name(self) -> str:
        """The backend's name."""
    @property
    def endpoint(self) -> str:
        """The endpoint URL, or "" when the entry has none."""
    @property
    def model(self) -> str:
        """The model, or "" when it is absent or blank (never None)."""
    @property
    def tiers(self) -> list[Tier]:
        """The tiers the backend serves, in order (a new list)."""

@final
class ProviderConfig:
    """One subprocess provider-plugin entry."""

    def __new__(
        cls, name: str, command: str, tiers: Sequence[Tier], env_pass: Sequence[str] | None = None, model: str | None = None
    ) -> ProviderConfig:
        """A provider entry; `env_pass` defaults to no variables and `model` to absent."""
    @property
    def name(self) -> str:
        """The provider's name."""
    @property
    def command(self) -> str:
        """The command that runs the provider."""
    @property
    def model(self) -> str | None:
        """The model, or None when absent."""
    @property
    def env_pass(self) -> list[str]:
        """The environment variables passed to the provider (a new list)."""
    @property
    def tiers(self) -> list[Tier]:
        """The tiers the provider serves, in order (a new list)."""

@final
class Config:
    """Top-level vorn-agent configuration."""

    def __new__(cls) -> Config:
        """The built-in defaults: one backend from the environment, no providers, the four tiers in order."""
    @classmethod
    def load(cls, path: StrPath) -> Config:
        """Load configuration from an explicit TOML file (a `bytes` path is refused)."""
    @classmethod
    def resolve(cls) -> Config:
        """Resolve configuration via the usual search order, falling back to defaults if none exist.

        The order: `$VORN_CONFIG`, `./vorn.toml`, `~/.vorn/config.toml`, `/etc/vorn/config.toml`.
        """
    @property
    def backends(self) -> list[BackendConfig]:
        """Copies of the backend entries, in order."""
    @property
    def providers(self) -> list[ProviderConfig]:
        """Copies of the provider entries, in order."""
    @property
    def default_tier_order(self) -> list[Tier]:
        """The tiers in their default order."""

class VornError(Exception):
    """Raised by configuration loading and resolution and by the identifier and tier parsers."""
