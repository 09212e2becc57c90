#!/usr/bin/python3
"""Prints what a screen reader reads of a running program: its AT-SPI tree (role, name, states,
key bindings) from the application down, and where the focus is.

Run inside the same D-Bus session as the program, started with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1:
    dbus-run-session -- bash -c 'QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 ./build/bin/ombrelis & sleep 5;
                                 python3 scripts/a11y_dump.py ombrelis'
Options: --depth N (default 40), --skip-hidden (leave out subtrees not showing), --from ROLE
(start at the first object of that role, e.g. "menu bar" or "list").
"""
import argparse
import sys

import pyatspi

INTERESTING = ("focused", "focusable", "selected", "checked", "checkable", "sensitive", "showing",
               "expanded", "has-popup", "active")


def states_of(obj):
    s = obj.getState()
    out = []
    for name in INTERESTING:
        state = getattr(pyatspi, "STATE_" + name.upper().replace("-", "_"), None)
        if state is not None and s.contains(state):
            out.append(name)
    return out


def keys_of(obj):
    try:
        action = obj.queryAction()
    except NotImplementedError:
        return ""
    keys = [action.getKeyBinding(i) for i in range(action.nActions)]
    return ";".join(k for k in keys if k)


def dump(obj, depth, limit, skip_hidden, out):
    if obj is None or depth > limit:
        return
    states = states_of(obj)
    if skip_hidden and depth > 1 and "showing" not in states:
        return
    keys = keys_of(obj)
    line = "  " * depth + f"[{obj.getRoleName()}] {obj.name!r}"
    if obj.description:
        line += f" ({obj.description})"
    line += f" {{{', '.join(states)}}}"
    if keys:
        line += f" keys={keys}"
    line += f" children={obj.childCount}"
    out.append(line)
    for i in range(obj.childCount):
        try:
            dump(obj.getChildAtIndex(i), depth + 1, limit, skip_hidden, out)
        except Exception as error:  # a child that went away while walking
            out.append("  " * (depth + 1) + f"<gone: {error}>")


def find_role(obj, role):
    if obj is None:
        return None
    if obj.getRoleName() == role:
        return obj
    for i in range(obj.childCount):
        found = find_role(obj.getChildAtIndex(i), role)
        if found:
            return found
    return None


def focused(obj):
    if obj is None:
        return None
    state = obj.getState()
    if not state.contains(pyatspi.STATE_SHOWING) and obj.getRoleName() != "application":
        return None
    if state.contains(pyatspi.STATE_FOCUSED) and obj.getRoleName() not in ("frame", "application"):
        deeper = [focused(obj.getChildAtIndex(i)) for i in range(obj.childCount)]
        deeper = [d for d in deeper if d]
        return deeper[0] if deeper else obj
    for i in range(obj.childCount):
        found = focused(obj.getChildAtIndex(i))
        if found:
            return found
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("application")
    parser.add_argument("--depth", type=int, default=40)
    parser.add_argument("--skip-hidden", action="store_true")
    parser.add_argument("--from", dest="start")
    args = parser.parse_args()
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [desktop.getChildAtIndex(i) for i in range(desktop.childCount)]
    app = next((a for a in apps if a and args.application.lower() in (a.name or "").lower()), None)
    if app is None:
        print("no application named", args.application, "among", [a.name for a in apps if a], file=sys.stderr)
        return 1
    root = find_role(app, args.start) if args.start else app
    if root is None:
        print("no", args.start, "in", app.name, file=sys.stderr)
        return 1
    out = []
    dump(root, 0, args.depth, args.skip_hidden, out)
    print("\n".join(out))
    where = focused(app)
    if where is not None:
        print(f"focus: [{where.getRoleName()}] {where.name!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
