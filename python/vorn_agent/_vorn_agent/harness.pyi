"""The journalled run: `Session` records every event of an agent run in a content-addressed store.

Arguments and results that are JSON documents cross as `str`; CIDs as their text form;
raw request, reply and tool bytes as `bytes`. A refused record raises `ValueError`;
calling into a `Session` that is already inside a call raises `RuntimeError`.
"""

from collections.abc import Sequence
from typing import Literal, final

__all__ = ["Session"]

@final
class Session:
    """One agent run, journalled in a store directory (or in memory without one).

    The run's writer lock is held while this object lives and released when it is dropped.
    """

    def __new__(cls, config_json: str = "{}", directory: str | None = None) -> Session:
        """Start a new run under the session contract `config_json`, stored in `directory` or in memory."""
    @staticmethod
    def restore(directory: str, head: str, authority: str) -> Session:
        """Restore only after the recorded run and its authority have been verified."""
    @staticmethod
    def restore_with_config(directory: str, head: str, config_json: str) -> Session:
        """Restore a verified run under an explicit session contract (JSON text)."""

    # Reading the run.
    def run_id(self) -> str:
        """The CID text of the run identifier."""
    def checkpoint_path(self) -> str | None:
        """The file that holds the run's head (`<store>/heads/<run id>`), or None for an in-memory store."""
    def config(self) -> str:
        """The session contract as JSON text."""
    def head(self) -> str:
        """The durable head to retain for a subsequent restore."""
    def restored_messages(self) -> str:
        """The conversation restored from the journal, as a JSON list of messages."""
    def tool_call(self, invocation: str) -> str:
        """The slot of one tool invocation (its state and execution) as a JSON object."""
    def last_message(self) -> str | None:
        """The CID text of the latest message event, or None."""
    def replay(self, request: str) -> bytes:
        """Replay the verified bytes of a previously recorded request."""
    def pending_replies(self) -> list[str]:
        """Observations which still need a verdict; a pending reply is not success."""

    # The turn and its budgets.
    def ensure_writer(self) -> None:
        """Verify this process still owns the current run before host side effects."""
    def start_turn(self) -> None:
        """Reset the host's per-turn navigation and elapsed-time budgets."""
    def account_navigation_elapsed(self, milliseconds: int) -> None:
        """Charge the host's external navigation work to the same elapsed budget."""

    # Requests, replies, verdicts and outcomes.
    def record_request(self, body_json: str, format: str) -> str:
        """Record the exact request before dispatch, returning its JSON receipt."""
    def record_rendered_request(
        self, body_json: str, format: Literal["openai", "anthropic", "responses"], messages_json: str
    ) -> str:
        """Record a request rendered from a template and messages, returning its JSON receipt."""
    def record_reply(self, request: str, bytes: bytes) -> str:
        """Record an observation before it can receive a verdict."""
    def record_verdict(self, reply: str, verdict: Literal["answer", "narration", "question"]) -> None:
        """Classify an observation as answer, narration, or question."""
    def record_failure(self, reply: str, error: str) -> None:
        """Record failed adjudication without turning a pending reply into success."""
    def record_outcome(
        self,
        reply: str,
        outcome: Literal["continue", "await_operator", "deliver", "incomplete", "cancelled", "failed"],
        delivered: str,
    ) -> None:
        """Record the turn's control outcome and the assistant text delivered to the operator."""
    def record_model_message(self, reply: str, text: str) -> str:
        """Record the model's text derived from a reply; returns the message event's CID."""
    def record_host_message(self, text: str, parent: str) -> str:
        """Record a host-authored message under its causal parent; returns the event's CID."""
    def record_host_envelope(self, message_json: str, parent: str) -> str:
        """Record a host-authored provider message (JSON) under its parent; returns the event's CID."""
    def record_intervention(self, text: str, parent: str) -> str:
        """Append an explicit host intervention, preserving its causal parent."""
    def record_messages(self, messages_json: str) -> None:
        """Journal a transcript of provider messages (a JSON list)."""

    # Tool batches.
    def begin_tool_batch(self, reply: str, calls_json: str, messages_json: str) -> list[str]:
        """Commit the assistant envelope and queued occurrences before execution."""
    def start_tool_call(self, invocation: str) -> None:
        """Verify writer authority and record execution intent before host effects."""
    def record_tool_return(
        self,
        invocation: str,
        bytes: bytes,
        kind: Literal["observed", "failed", "retrieval", "host"] = "observed",
        retained_sources_json: str = "[]",
    ) -> str:
        """Commit observed bytes immediately. Only an explicitly typed tool error uses `failed`."""
    def record_tool_delivery(self, invocation: str, message_json: str) -> None:
        """Record the provider envelope after committing the observed return."""
    def record_tool_sources(self, invocation: str, sources_json: str) -> None:
        """Attach retained external sources after the raw return is committed."""
    def resolve_tool_call(self, invocation: str, message_json: str) -> None:
        """Close a queued call using an explicitly host-authored substitute."""
    def interrupt_tool_batch(self, reason: str) -> str:
        """Close remaining protocol slots without replaying external work."""
    def retain_tool_output(self, name: str, bytes: bytes) -> str:
        """Retain a tool's output outside a batch; returns the output event's CID."""

    # Catalog, projection, retrieval, navigation and adjudication.
    def catalog(self, messages_json: str, max_bytes: int) -> str:
        """A catalog of the messages under a byte budget, as a JSON object."""
    def project(self, messages_json: str, max_bytes: int) -> str:
        """Project caller-supplied role/content messages under the host budget."""
    def project_selection(self, messages_json: str, selected_cids: Sequence[str], max_bytes: int) -> str:
        """Project the messages keeping the selected CIDs (a `str` itself is refused); a JSON list."""
    def re_read(self, cid: str, offset: int, max_bytes: int) -> str:
        """Retrieve a bounded page; access and byte limits remain host decisions."""
    def record_navigation_request(self, catalog_json: str, prompt: str) -> str:
        """Record a navigation request over a catalog; returns its event's CID."""
    def record_navigation_reply(self, request: str, reply: str) -> None:
        """Record the reply to a navigation request."""
    def record_navigation_failure(self, request: str, error: str) -> None:
        """Record that a navigation request failed."""
    def record_adjudication_request(self, reply: str, prompt: str) -> str:
        """Record an adjudication request about a reply; returns its event's CID."""
    def record_adjudication_reply(self, request: str, reply: str) -> None:
        """Record the reply to an adjudication request."""
    def record_adjudication_failure(self, request: str, error: str) -> None:
        """Record that an adjudication request failed."""
