"""Content identity of a run's records: events, roots and units, without a `harness.Session`.

CIDs cross as their text form (59 characters beginning with "b"); JSON records cross as `str`,
canonical DAG-CBOR as `bytes`. Every failure of the work raises `ValueError`.
"""

from collections.abc import Sequence
from typing import Literal, final

__all__ = [
    "Event", "root", "root_id", "elide", "unit_id", "verify_unit", "unit_canonical",
    "unit_identity_canonical", "canonical_id", "unit_from_canonical",
]

@final
class Event:
    """One admitted event of a run's causal graph, named by the CID of its canonical bytes.

    Structural admission does not grant host authority or verify payload bytes.
    """

    def __new__(cls, body_json: str, parent_events: Sequence[Event] | None = None) -> Event:
        """Admit an event body (JSON text); every supplied parent event becomes a parent."""
    @staticmethod
    def from_json(raw_json: str, parent_events: Sequence[Event] | None = None) -> Event:
        """Admit a whole event node (JSON of payload and parents); declared parents must be supplied."""
    @staticmethod
    def from_canonical(canonical: bytes, parent_events: Sequence[Event] | None = None) -> Event:
        """Admit an event node from its exact canonical DAG-CBOR bytes."""
    def id(self) -> str:
        """The event's CID text."""
    def to_json(self) -> str:
        """The event node as compact JSON: its payload and its parent CIDs."""
    def body(self) -> str:
        """The event body alone as compact JSON."""
    def depth(self) -> int:
        """The body's generation depth (0 or 1)."""
    def parents(self) -> list[str]:
        """The parent CID texts in CID order (a new list)."""
    def canonical(self) -> bytes:
        """The canonical DAG-CBOR bytes of the event node; their CID is `id()`."""

def root(kind: Literal["operator_prompt", "user_action", "harness_event"], material: bytes, seq: int) -> str:
    """Address an operator_prompt, user_action, or harness_event by its bytes (returns the root record JSON)."""

def root_id(root: str) -> str:
    """Derive a structured root CID from a JSON root record."""

def elide(source: bytes, start: int, end: int, root_id: str) -> str:
    """Seal an elision over the half-open byte range [start, end) (returns the unit JSON)."""

def unit_id(unit: str) -> str:
    """Admit a JSON unit and return its derivation CID."""

def verify_unit(unit: str, source: bytes) -> bytes:
    """Verify the admitted unit against source bytes and return the selected bytes."""

def unit_canonical(unit: str) -> bytes:
    """Encode the admitted unit's wire form, including lifecycle, for transfer."""

def unit_identity_canonical(unit: str) -> bytes:
    """The derivation bytes that define the unit CID, independent of lifecycle."""

def canonical_id(canonical: bytes) -> str:
    """Validate canonical structured bytes and derive their CID through the shared codec."""

def unit_from_canonical(canonical: bytes) -> str:
    """Decode canonical bytes, then cross the same unit admission boundary (returns the unit JSON)."""
