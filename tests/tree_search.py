"""Searches in a `tree` reply, as the headless driver and the page's hooks give it: what the
Python tests and tools that drive the game by its tree share."""


def find(node, name):
    """The first node of that name, depth first, or None."""
    if not node:
        return None
    if node.get("name") == name:
        return node
    for child in node.get("children", []):
        hit = find(child, name)
        if hit:
            return hit
    return None


def current_target(tree):
    """The balloon to pop next: of the armed ones (opacity 250), the lowest row's."""
    layer = find(tree, "balloonLayer") or {}
    targets = [c for c in layer.get("children", []) if c.get("tag", 0) > 0 and c.get("opacity") == 250]
    return min(targets, key=lambda c: c["tag"]) if targets else None
