"""The vorn coding agent's native engine parts; everything lives in ``vorn_agent._vorn_agent``."""

class PanicException(BaseException):
    """A native invariant broke inside the extension; the operation was abandoned."""
