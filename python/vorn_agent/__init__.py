"""The vorn coding agent's native engine parts; everything lives in ``vorn_agent._vorn_agent``."""
