#!/usr/bin/python3
# An accessibility client for the tests, on the AT-SPI bus of the session
# named in DBUS_SESSION_BUS_ADDRESS, as a screen reader sees the dialog.
#   listen: prints every event of every application and every key that
#           reaches keystroke listeners, one per line, until SIGTERM; "ready"
#           first, once the listeners are registered.
#   tree PID: prints the accessible objects of that process, one per line.
import signal
import sys

import pyatspi


def field(value):
    return str(value).replace("|", "/").replace("\n", " ")


def on_event(event):
    try:
        role, name = event.source.getRoleName(), event.source.name
    except Exception:  # the source is already gone
        role, name = "", ""
    print("event|%s|%s|%s|%d|%d|%s" % (event.type, field(role), field(name),
          event.detail1, event.detail2, field(event.any_data)), flush=True)


def on_key(event):
    print("key|%s|%d" % (field(event.event_string), event.type), flush=True)
    return False


def listen():
    registry = pyatspi.Registry
    registry.registerEventListener(on_event, "object", "window", "focus")
    registry.registerKeystrokeListener(
        on_key, mask=pyatspi.allModifiers(),
        kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT))
    print("ready", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: registry.stop())
    registry.start()


# role|name|labelled by|characters|caret|text|showing|x,y,width,height
def describe(obj, depth):
    labels = [target.name for rel in obj.getRelationSet()
              if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY
              for target in (rel.getTarget(i) for i in range(rel.getNTargets()))]
    count, caret, text = "", "", ""
    try:
        t = obj.queryText()
        count, caret, text = t.characterCount, t.caretOffset, t.getText(0, -1)
    except NotImplementedError:
        pass
    box = obj.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    print("%s%s|%s|%s|%s|%s|%s|%d|%d,%d,%d,%d" % (
        "  " * depth, field(obj.getRoleName()), field(obj.name), field(",".join(labels)),
        count, caret, field(text), obj.getState().contains(pyatspi.STATE_SHOWING),
        box.x, box.y, box.width, box.height))
    for child in obj:
        describe(child, depth + 1)


def tree():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == int(sys.argv[2]):
            for window in app:
                describe(window, 0)


{"listen": listen, "tree": tree}[sys.argv[1]]()
