#!/usr/bin/python3
"""What a screen reader sees of the running installer, over the AT-SPI bus.

  atspi_probe.py tree          the accessible tree of the application "hoist" as JSON
  atspi_probe.py key NAME      one key press and release (Tab, Return, Escape, n) through the
                               registry's device controller (XTest: a real X key event)

Exit status 0 with the answer on standard output; 2 when the application is not on the bus.
"""
import json
import sys

import pyatspi

KEYSYMS = {"Tab": 0xFF09, "Return": 0xFF0D, "Escape": 0xFF1B, "n": 0x006E}


def describe(node):
    state = node.getState()
    entry = {
        "role": node.getRoleName(),
        "name": node.name or "",
        "description": node.description or "",
        "showing": state.contains(pyatspi.STATE_SHOWING),
        "focused": state.contains(pyatspi.STATE_FOCUSED),
        "actions": [],
        "text": None,
        "children": [],
    }
    try:
        action = node.queryAction()
        entry["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        pass
    try:
        text = node.queryText()
        entry["text"] = text.getText(0, -1)
    except NotImplementedError:
        pass
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is not None:
            entry["children"].append(describe(child))
    return entry


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name == "hoist":
            return app
    return None


def main(argv):
    if len(argv) >= 2 and argv[1] == "tree":
        app = application()
        if app is None:
            return 2
        json.dump(describe(app), sys.stdout)
        return 0
    if len(argv) == 3 and argv[1] == "key" and argv[2] in KEYSYMS:
        pyatspi.Registry.generateKeyboardEvent(KEYSYMS[argv[2]], None, pyatspi.KEY_SYM)
        return 0
    print(__doc__, file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
