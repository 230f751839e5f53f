"""The program's own GTK widgets as a screen reader finds them: through the accessibility bus
(AT-SPI), which run_under_xvfb.sh's D-Bus session starts. Needs a Python with GLib's bindings."""
import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def _nodes(pid):
    """Every accessible object of the program `pid`, its own GTK widgets (not the page's)."""
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except GLib.Error:
            continue
        todo = [app]
        while todo:
            node = todo.pop()
            try:
                yield node
                todo += [node.get_child_at_index(k) for k in range(node.get_child_count())]
            except GLib.Error:
                continue


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def find(pid, role, name=None):
    """The first showing object of the program `pid` with that role (and name), or None."""
    for node in _nodes(pid):
        try:
            if node and node.get_role() == role and (name is None or node.get_name() == name) and showing(node):
                return node
        except GLib.Error:
            continue
    return None


def labels_and_buttons(node):
    """The texts of the showing labels and the names of the showing push buttons under `node`, in
    the order the tree holds them."""
    labels, buttons, todo = [], [], [node]
    while todo:
        n = todo.pop(0)
        try:
            if n.get_role() == Atspi.Role.LABEL and showing(n):
                labels.append(n.get_name())
            elif n.get_role() == Atspi.Role.PUSH_BUTTON and showing(n):
                buttons.append(n.get_name())
            todo += [n.get_child_at_index(k) for k in range(n.get_child_count())]
        except GLib.Error:
            continue
    return labels, buttons


def centre(node):
    """The screen point at the middle of the object."""
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2, box.width, box.height
