#!/usr/bin/python3
# Records every notification call on the session bus: one JSON line per
# Notify call ({"app": ..., "summary": ..., "body": ..., "icon": ...})
# appended to the log.
# Writes "ready" to the second argument (a fifo) once it listens.
#
#   notify-recorder.py <log file> <ready fifo>
import json
import sys

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

RULE = "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"


def main():
    log_path, ready_path = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    out = open(log_path, "a", buffering=1, encoding="utf-8")

    def on_message(_connection, message):
        if message.get_interface() != "org.freedesktop.Notifications" or message.get_member() != "Notify":
            return
        args = message.get_args_list()
        if len(args) < 5:
            return
        out.write(json.dumps({"app": str(args[0]), "summary": str(args[3]), "body": str(args[4]),
                              "icon": str(args[2])}) + "\n")

    bus.add_message_filter(on_message)
    bus.call_blocking("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                      "BecomeMonitor", "asu", ([RULE], 0))
    with open(ready_path, "w") as ready:
        ready.write("ready\n")
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
