#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Acts on Tokavane's windows as a screen-reader user would, through the accessibility bus (AT-SPI): finds controls by
# the text a person reads, presses them and waits for texts to appear or go. One action per run; exit status 0 when
# it happened within the time limit, 1 (with the reason on stderr) when it did not.
#
# --within NAME looks below the nodes named NAME, or whose name starts with NAME and a comma (a service's card).
#
#   a11y-user.py press TEXT [--within NAME]    press the button named TEXT or showing a label TEXT
#   a11y-user.py select TEXT [--within NAME]   select the tab or list entry TEXT
#   a11y-user.py focus TEXT --role ROLE        give the keyboard focus to the ROLE (e.g. "text") named TEXT
#   a11y-user.py wait TEXT [--within NAME] [--role ROLE]
#                                              wait until TEXT shows; prints its screen rectangle "x y w h"
#   a11y-user.py gone TEXT [--within NAME]     wait until nothing named TEXT shows
#   a11y-user.py describe TEXT [--within NAME] [--role ROLE]
#                                              wait until TEXT (or a card named "TEXT, ...") shows; prints what a
#                                              screen reader says of it as one
#                                              JSON object: role, name, description, value (of a range), checked,
#                                              selected, focusable, and the roles of its children
import argparse
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

APPLICATION = "Tokavane"
# A switch (a checkable button) offers "Toggle" where a push button offers "Press".
PRESS = {"Press", "press", "click", "Toggle", "toggle"}


def showing(node):
    try:
        return node.get_state_set().contains(Atspi.StateType.SHOWING)
    except Exception:
        return False


def children(node):
    try:
        count = node.get_child_count()
    except Exception:
        return []
    found = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            found.append(child)
    return found


def walk(node, depth=0):
    """Every showing node below `node` (itself included), depth first; hidden branches are skipped."""
    if depth > 40:
        return
    yield node
    for child in children(node):
        if showing(child):
            yield from walk(child, depth + 1)


def name_of(node):
    try:
        return node.get_name() or ""
    except Exception:
        return ""


def role_of(node):
    try:
        return node.get_role_name() or ""
    except Exception:
        return ""


def roots():
    desktop = Atspi.get_desktop(0)
    return [app for app in children(desktop) if name_of(app) == APPLICATION]


def find(text, within=None, role=None, accept=None):
    """The first showing node named `text` (of `role`, below a node named `within`) that `accept` takes."""
    for app in roots():
        scopes = [app]
        if within:
            # A service's card is named by the service first ("Claude, 41 percent of ..."): "Claude" finds it.
            scopes = [n for n in walk(app) if name_of(n) == within or name_of(n).startswith(within + ", ")]
        for scope in scopes:
            for node in walk(scope):
                if name_of(node) != text or (role and role_of(node) != role):
                    continue
                if accept is None or accept(node):
                    return node
    return None


def first_named_after(text, within=None, role=None):
    """The first showing node whose name is `text`, a comma and more (of `role`, below a node named `within`)."""
    for app in roots():
        scopes = [n for n in walk(app) if name_of(n) == within] if within else [app]
        for scope in scopes:
            for node in walk(scope):
                if name_of(node).startswith(text + ", ") and (not role or role_of(node) == role):
                    return node
    return None


def pressable(node):
    try:
        return any(node.get_action_name(i) in PRESS for i in range(node.get_n_actions()))
    except Exception:
        return False


def button_for(text, within):
    """A push button named `text`, else anything pressable so named (a tab), else the card button that shows a
    label `text`."""
    node = find(text, within, "push button") or find(text, within, accept=pressable)
    if node:
        return node
    label = find(text, within, "label")
    while label is not None:
        if role_of(label) == "push button":
            return label
        try:
            label = label.get_parent()
        except Exception:
            return None
    return None


def act(node, names):
    for i in range(node.get_n_actions()):
        if node.get_action_name(i) in names:
            return node.do_action(i)
    return False


# How often a condition is looked at again: the accessibility tree is read, nothing announces the change looked for.
POLL_SECONDS = 0.1


def until(what, condition, timeout):
    """Polls `condition` until it gives something true, or fails once `timeout` seconds have passed: it is looked
    at once more at the deadline, never after it."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        left = deadline - time.monotonic()
        if left <= 0:
            sys.exit(f"a11y-user: {what} within {timeout} s")
        time.sleep(min(POLL_SECONDS, left))


def rectangle(node):
    box = node.get_extents(Atspi.CoordType.SCREEN)
    return f"{box.x} {box.y} {box.width} {box.height}"


def description(node):
    states = node.get_state_set()
    value = None
    try:
        iface = node.get_value_iface()
        if iface is not None:
            value = iface.get_current_value()
    except Exception:
        value = None
    try:
        text = node.get_description() or ""
    except Exception:
        text = ""
    return {
        "role": role_of(node),
        "name": name_of(node),
        "description": text,
        "value": value,
        "checked": states.contains(Atspi.StateType.CHECKED),
        "selected": states.contains(Atspi.StateType.SELECTED),
        "focusable": states.contains(Atspi.StateType.FOCUSABLE),
        "children": [role_of(child) for child in children(node) if showing(child)],
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("action", choices=["press", "select", "focus", "wait", "gone", "describe"])
    parser.add_argument("text")
    parser.add_argument("--within")
    parser.add_argument("--role")
    parser.add_argument("--timeout", type=float, default=20)
    args = parser.parse_args()

    if args.action == "press":
        node = until(f'no button "{args.text}"', lambda: button_for(args.text, args.within), args.timeout)
        if not act(node, PRESS):
            sys.exit(f'a11y-user: "{args.text}" did not take the press')
    elif args.action == "select":
        node = until(f'no "{args.text}" to select', lambda: find(args.text, args.within), args.timeout)
        parent = node.get_parent()
        if parent is None or parent.get_selection_iface() is None:
            sys.exit(f'a11y-user: "{args.text}" sits in nothing selectable')
        if not parent.select_child(node.get_index_in_parent()):
            sys.exit(f'a11y-user: "{args.text}" was not selected')
    elif args.action == "focus":
        node = until(f'no "{args.text}" to focus', lambda: find(args.text, args.within, args.role), args.timeout)
        if not node.grab_focus():
            until(f'"{args.text}" took no focus', lambda: act(node, {"SetFocus"}), args.timeout)
        until(f'"{args.text}" took no focus',
              lambda: node.get_state_set().contains(Atspi.StateType.FOCUSED), args.timeout)
    elif args.action == "wait":
        node = until(f'"{args.text}" did not show', lambda: find(args.text, args.within, args.role), args.timeout)
        print(rectangle(node))
    elif args.action == "describe":
        # The control rather than the label beside it, when both carry the text.
        # A service's card goes by the service's name at the start of its own ("Codex, 41 percent of ...").
        def control_or_label():
            return (
                find(args.text, args.within, args.role, lambda n: role_of(n) != "label")
                or first_named_after(args.text, args.within, args.role)
                or find(args.text, args.within, args.role)
            )

        node = until(f'"{args.text}" did not show', control_or_label, args.timeout)
        print(json.dumps(description(node)))
    elif args.action == "gone":
        until(f'"{args.text}" still shows', lambda: find(args.text, args.within) is None, args.timeout)


if __name__ == "__main__":
    main()
