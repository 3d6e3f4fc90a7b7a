#!/usr/bin/python3
"""Test harness: drives a headless GNOME Shell or KWin over its session bus.

Usage: desktop_driver.py gnome
       desktop_driver.py kwin LOG KWINKEYS SOCKET
(paths relative to $XDG_RUNTIME_DIR)
Reads commands from standard input, one a line, and answers each with one
line:
  windows          the number of toplevel windows, then a line for each:
                   focus (0 or 1), x, y, width, height, app and title,
                   separated by tabs; x and y are -1 where the desktop does
                   not tell them
  keys CHORD...    presses chords such as "Escape", "alt+F4", "shift+Home"
  type TEXT        types the text
  shot PATH        a PNG of the whole screen
  scale N          sets the monitor's scale (GNOME)
  click X Y        clicks the left button at the point (GNOME)
GNOME answers window lists and screenshots only to callers that own names
it trusts (its portal's and its screenshot tool's): the driver takes them.
KWin's scripts print into its log (LOG); keys go through KWin's fake input protocol, typed by KWINKEYS on KWin's Wayland
SOCKET.
"""
import json
import os
import subprocess
import sys
import time

import dbus

KEYSYMS = {"Escape": 0xff1b, "Return": 0xff0d, "KP_Enter": 0xff8d, "Tab": 0xff09,
           "BackSpace": 0xff08, "Home": 0xff50, "End": 0xff57, "F4": 0xffc1,
           "Caps_Lock": 0xffe5, "alt": 0xffe9, "ctrl": 0xffe3, "shift": 0xffe1,
           "super": 0xffeb}


def keysym(name):
    if name in KEYSYMS:
        return KEYSYMS[name]
    cp = ord(name)
    return cp if cp < 0x100 else 0x1000000 + cp


class Gnome:
    def __init__(self, bus):
        for name in ("org.freedesktop.impl.portal.desktop.gnome", "org.gnome.Screenshot"):
            bus.request_name(name)
        self.introspect = dbus.Interface(
            bus.get_object("org.gnome.Shell", "/org/gnome/Shell/Introspect"),
            "org.gnome.Shell.Introspect")
        self.screenshot = dbus.Interface(
            bus.get_object("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot"),
            "org.gnome.Shell.Screenshot")
        self.display = dbus.Interface(
            bus.get_object("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig"),
            "org.gnome.Mutter.DisplayConfig")
        remote = dbus.Interface(
            bus.get_object("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop"),
            "org.gnome.Mutter.RemoteDesktop")
        self.session = dbus.Interface(
            bus.get_object("org.gnome.Mutter.RemoteDesktop", remote.CreateSession()),
            "org.gnome.Mutter.RemoteDesktop.Session")
        self.session.Start()
        # The shell opens its overview, which takes the keys, once it has
        # started: the driver waits for it and leaves it.
        shell = bus.get_object("org.gnome.Shell", "/org/gnome/Shell")

        def overview():
            return shell.Get("org.gnome.Shell", "OverviewActive",
                             dbus_interface="org.freedesktop.DBus.Properties")
        deadline = time.monotonic() + 10
        while not overview() and time.monotonic() < deadline:
            time.sleep(0.05)
        while overview():
            self.keys("Escape")
            time.sleep(0.1)

    def windows(self):
        return [{"title": str(w.get("title", "")), "app": str(w.get("wm-class", "")),
                 "focus": bool(w.get("has-focus", False)), "width": int(w.get("width", 0)),
                 "height": int(w.get("height", 0))}
                for w in self.introspect.GetWindows().values()]

    def press(self, names):
        for name in names:
            self.session.NotifyKeyboardKeysym(dbus.UInt32(keysym(name)), True)
        for name in reversed(names):
            self.session.NotifyKeyboardKeysym(dbus.UInt32(keysym(name)), False)

    def keys(self, chords):
        for chord in chords.split():
            self.press(chord.split("+"))

    def type(self, text):
        for ch in text:
            self.press([ch])

    def shot(self, path):
        self.screenshot.Screenshot(False, False, path)

    def click(self, point):
        # Relative motion only needs no screen cast: from the top left
        # corner, where a long way up and left ends.
        x, y = (float(n) for n in point.split())
        self.session.NotifyPointerMotionRelative(-100000.0, -100000.0)
        self.session.NotifyPointerMotionRelative(x, y)
        # The shell passes events on from a thread of its own: the window
        # learns that the pointer has entered it before the button goes down.
        for pressed in (True, False):
            time.sleep(0.1)
            self.session.NotifyPointerButton(272, pressed)  # BTN_LEFT

    def scale(self, factor):
        serial, monitors, _, _ = self.display.GetCurrentState()
        spec, modes = monitors[0][0], monitors[0][1]
        mode = next(m[0] for m in modes if m[6].get("is-current"))
        self.display.ApplyMonitorsConfig(
            serial, dbus.UInt32(1),
            [(0, 0, float(factor), dbus.UInt32(0), True, [(spec[0], mode, {})])], {},
            signature="uua(iiduba(ssa{sv}))a{sv}")


class Kwin:
    def __init__(self, bus, log, kwinkeys, socket):
        self.bus = bus
        self.log = log
        self.count = 0
        self.scripting = dbus.Interface(bus.get_object("org.kde.KWin", "/Scripting"),
                                        "org.kde.kwin.Scripting")
        self.screenshot = dbus.Interface(
            bus.get_object("org.kde.KWin", "/org/kde/KWin/ScreenShot2", introspect=False),
            "org.kde.KWin.ScreenShot2")
        # KWin's screenshot effect comes up after its scripting.
        self.capture()
        self.typist = subprocess.Popen([kwinkeys], stdin=subprocess.PIPE,
                                       stdout=subprocess.PIPE, text=True,
                                       env=dict(os.environ, WAYLAND_DISPLAY=socket))

    def run_script(self, body):
        """Runs a script whose print() lines carry the tag; their rest."""
        self.count += 1
        tag = "orvex-%d-%d" % (os.getpid(), self.count)
        path = os.path.join(os.environ["XDG_RUNTIME_DIR"], tag + ".js")
        with open(path, "w") as f:
            f.write("function out(s) { print('%s ' + s); }\n%s\nout('end');\n" % (tag, body))
        number = self.scripting.loadScript(path, tag, signature="ss")
        dbus.Interface(self.bus.get_object("org.kde.KWin", "/%d" % number),
                       "org.kde.kwin.Script").run()
        prefix = "js: " + tag + " "
        deadline = time.monotonic() + 5
        lines = []
        while time.monotonic() < deadline:
            with open(self.log, errors="replace") as f:
                lines = [line[len(prefix):].rstrip("\n") for line in f if line.startswith(prefix)]
            if lines and lines[-1] == "end":
                break
            time.sleep(0.02)
        self.scripting.unloadScript(tag)
        os.unlink(path)
        return lines[:-1]

    def windows(self):
        lines = self.run_script(
            "workspace.clientList().forEach(function (c) { var g = c.frameGeometry;"
            " out(JSON.stringify({title: c.caption, app: c.resourceClass, focus: c.active,"
            " x: g.x, y: g.y, width: g.width, height: g.height})); });")
        return [json.loads(line) for line in lines]

    def send(self, line):
        self.typist.stdin.write(line + "\n")
        self.typist.stdin.flush()
        self.typist.stdout.readline()

    def keys(self, chords):
        self.send("k " + chords)

    def type(self, text):
        self.send("t " + text)

    def capture(self):
        """The screen's pixels, and their width and height."""
        read, write = os.pipe()
        try:
            meta = self.screenshot.CaptureActiveScreen(
                dbus.Dictionary({"native-resolution": True}, signature="sv"),
                dbus.types.UnixFd(write))
        finally:
            os.close(write)
        with os.fdopen(read, "rb") as f:
            return f.read(), meta["width"], meta["height"]

    def shot(self, path):
        raw, width, height = self.capture()
        size = "%dx%d" % (width, height)
        # Format 5 and 6 are 32-bit ARGB, stored as BGRA bytes.
        subprocess.run(["convert", "-size", size, "-depth", "8", "bgra:-", path],
                       input=raw, check=True)


def connect():
    """The desktop once its services answer; None after 30 seconds."""
    deadline = time.monotonic() + 30
    while True:
        try:
            bus = dbus.SessionBus()
            if sys.argv[1] == "gnome":
                return Gnome(bus)
            here = os.environ["XDG_RUNTIME_DIR"]
            return Kwin(bus, os.path.join(here, sys.argv[2]), os.path.join(here, sys.argv[3]),
                        sys.argv[4])
        except dbus.DBusException as e:
            if time.monotonic() > deadline:
                print("error " + str(e).replace("\n", " "), flush=True)
                return None
            time.sleep(0.1)


def main():
    desktop = connect()
    if not desktop:
        return 1
    print("ready", flush=True)
    for line in sys.stdin:
        command, _, rest = line.rstrip("\n").partition(" ")
        try:
            if command == "windows":
                windows = desktop.windows()
                print(len(windows))
                for w in windows:
                    fields = [int(w["focus"]), w.get("x", -1), w.get("y", -1), w["width"],
                              w["height"], w["app"], w["title"]]
                    print("\t".join(str(f).replace("\t", " ").replace("\n", " ")
                                    for f in fields))
                sys.stdout.flush()
                continue
            getattr(desktop, command)(rest)
            print("ok", flush=True)
        except (dbus.DBusException, AttributeError, OSError, subprocess.CalledProcessError) as e:
            print("error " + str(e).replace("\n", " "), flush=True)


if __name__ == "__main__":
    sys.exit(main())
