"""A first look at vorn_agent's native engine: the submodules it offers."""
import vorn_agent._vorn_agent as vorn

print("vorn_agent._vorn_agent offers:", ", ".join(vorn.__all__))
for name in vorn.__all__:
    submodule = getattr(vorn, name)
    members = ", ".join(submodule.__all__) or "(nothing yet)"
    print(f"  {name:<11} {members}")
