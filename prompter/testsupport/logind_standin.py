#!/usr/bin/python3
"""A stand-in for systemd-logind on a private system bus, for the keeper's
forgetting rules: the calls and signals the keeper uses, as systemd 252's
logind (Debian 12) has them.

Owns org.freedesktop.login1 on $DBUS_SYSTEM_BUS_ADDRESS with one session,
"c1", at /org/freedesktop/login1/session/c1, which is also the user's
display session. Prints "ready" once the name is owned, then one line per
call it answers ("call NAME [ARG]"). Reads commands from standard input,
one a line:
  lock         emits Session.Lock, as "loginctl lock-session" makes logind do
  locked-hint  sets LockedHint true and emits PropertiesChanged with it,
               as SetLockedHint(true) from a screen locker does
  unlocked-hint  the same with false, as on unlocking
  sleep        emits Manager.PrepareForSleep(true), as before a suspend
  wake         emits Manager.PrepareForSleep(false), as after one
  inhibitors   prints how many delay locks on sleep are still held
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.login1"
MANAGER_PATH = "/org/freedesktop/login1"
MANAGER = NAME + ".Manager"
SESSION = NAME + ".Session"
USER = NAME + ".User"
PROPERTIES = "org.freedesktop.DBus.Properties"
SESSION_PATH = MANAGER_PATH + "/session/c1"
USER_PATH = "%s/user/_%d" % (MANAGER_PATH, os.getuid())


def say(line):
    print(line, flush=True)


class Manager(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, MANAGER_PATH)
        self.inhibitors = []  # read ends of the delay locks handed out

    @dbus.service.method(MANAGER, in_signature="s", out_signature="o")
    def GetSession(self, session_id):
        say("call GetSession " + session_id)
        if session_id != "c1":
            raise dbus.exceptions.DBusException(
                "No session '%s' known" % session_id,
                name=NAME + ".NoSuchSession")
        return dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method(MANAGER, in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        say("call GetSessionByPID")
        return dbus.ObjectPath(SESSION_PATH)

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        say("call Inhibit %s %s" % (what, mode))
        read_end, write_end = os.pipe()
        self.inhibitors.append(read_end)
        # The reply carries a copy of the write end; ours is closed once sent.
        GLib.idle_add(os.close, write_end)
        return dbus.types.UnixFd(write_end)

    def held_inhibitors(self):
        """Delay locks whose holder has not closed them yet."""
        held = []
        for fd in self.inhibitors:
            os.set_blocking(fd, False)
            try:
                closed = os.read(fd, 1) == b""
            except BlockingIOError:
                closed = False
            if closed:
                os.close(fd)
            else:
                held.append(fd)
        self.inhibitors = held
        return len(held)

    @dbus.service.signal(MANAGER, signature="b")
    def PrepareForSleep(self, start):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, SESSION_PATH)
        self.locked_hint = False

    @dbus.service.signal(SESSION, signature="")
    def Lock(self):
        pass

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        say("call Get " + name)
        if interface == SESSION and name == "LockedHint":
            return dbus.Boolean(self.locked_hint)
        raise dbus.exceptions.DBusException(
            "Unknown property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class User(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, USER_PATH)

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        say("call Get " + name)
        return dbus.Struct(("c1", dbus.ObjectPath(SESSION_PATH)), signature="so")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    manager, session, user = Manager(bus), Session(bus), User(bus)
    bus_name = dbus.service.BusName(NAME, bus)
    loop = GLib.MainLoop()

    pending = b""  # what was read of a command line not yet ended

    def on_input(source, condition):
        nonlocal pending
        data = os.read(sys.stdin.fileno(), 4096)
        if not data:
            loop.quit()
            return False
        pending += data
        *lines, pending = pending.split(b"\n")
        for line in lines:
            on_command(line.decode().strip())
        return True

    def on_command(command):
        if command == "lock":
            session.Lock()
        elif command in ("locked-hint", "unlocked-hint"):
            session.locked_hint = command == "locked-hint"
            session.PropertiesChanged(
                SESSION, {"LockedHint": dbus.Boolean(session.locked_hint)},
                dbus.Array([], signature="s"))
        elif command in ("sleep", "wake"):
            manager.PrepareForSleep(command == "sleep")
        elif command == "inhibitors":
            say("inhibitors %d" % manager.held_inhibitors())

    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, on_input)
    say("ready")
    loop.run()
    os._exit(0)  # the bus may be gone already: nothing to release


if __name__ == "__main__":
    main()
