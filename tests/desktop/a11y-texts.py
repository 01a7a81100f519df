#!/usr/bin/python3
# Reads the widgets of a program's windows over the accessibility bus (a
# session started with DESKTOP_SESSION_A11Y=1). PID is the program's process
# id, or the name it gives itself on the bus:
#
#   a11y-texts.py texts PID [WINDOW]
#       one line per widget on the screen: role, a tab, its name; widgets
#       that hold text (text fields, multi-line panes) give one line per line
#       of their text instead ("role<TAB>line")
#   a11y-texts.py where PID WINDOW ROLE NAME [NTH]
#       the centre of the NTH (from 0) widget of that role named NAME (""
#       matches any name) on the screen: "x y"; status 1 when there is none
#   a11y-texts.py box PID WINDOW ROLE NAME [NTH]
#       the same widget's place: "x y width height"
#   a11y-texts.py answers PID WINDOW STOPFILE [LIMIT_S]
#       asks the window, over and over until the file STOPFILE exists, for
#       its name, role, number of children and place, each time past any
#       cache of this side so that the program itself must answer; "ready"
#       once the window is found, then a line per round: "ok MS" with the
#       milliseconds the program took to answer it, or "error MS TEXT" when
#       it did not answer within LIMIT_S seconds (default 60)
#   a11y-texts.py serve
#       stays, and answers the commands texts, where and box read one a line
#       from standard input, their arguments separated by tabs instead of
#       given on the command line; each answer is a line "STATUS LENGTH"
#       (the status the command would end with, the length in bytes of what
#       it would print) followed by exactly that output. It ends at the end
#       of its input. A caller that reads the windows often uses one of these
#       for all its reads: each new process is a new client of the bus, and
#       the program's side answers a new client by walking every object it
#       knows.
#
# WINDOW, when given and not "", limits the walk to the program's top-level
# windows of that title. Only widgets that are showing count.
import contextlib
import io
import os
import sys
import time

import pyatspi


def showing(node):
    try:
        states = node.getState()
        return states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)
    except Exception:
        return False


def windows(owner, title):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if (app.get_process_id() if owner.isdigit() else app.name) != (int(owner) if owner.isdigit() else owner):
                continue
        except Exception:
            continue
        # A reader that stays (serve) asks the program afresh each time,
        # never from what it learnt before.
        app.clear_cache()
        for window in app:
            if window is None or not showing(window):
                continue
            if not title or window.name == title:
                yield window


def walk(node):
    if node is None or not showing(node):
        return
    yield node
    for child in node:
        yield from walk(child)


def text_of(node):
    try:
        text = node.queryText()
    except NotImplementedError:
        return None
    except Exception:
        return None
    return text.getText(0, text.characterCount)


def texts(pid, title):
    for window in windows(pid, title):
        for node in walk(window):
            role = node.getRoleName()
            content = text_of(node) if role in ("text", "password text", "terminal") else None
            if content is not None:
                for line in content.split("\n"):
                    print(role + "\t" + line)
            else:
                print(role + "\t" + (node.name or ""))


def where(pid, title, role, name, nth, whole=False):
    seen = 0
    for window in windows(pid, title):
        for node in walk(window):
            if node.getRoleName() != role or (name and node.name != name):
                continue
            if seen == nth:
                box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if whole:
                    print("%d %d %d %d" % (box.x, box.y, box.width, box.height))
                else:
                    print("%d %d" % (box.x + box.width // 2, box.y + box.height // 2))
                return 0
            seen += 1
    return 1


def answers(pid, title, stopfile, limit_s):
    # The bound a call may wait for its answer; the program's own start-up
    # gets the same.
    pyatspi.setTimeout(int(limit_s * 1000), int(limit_s * 1000))
    window = None
    deadline = time.monotonic() + limit_s
    while window is None:
        window = next(windows(pid, title), None)
        if window is None:
            if time.monotonic() > deadline or os.path.exists(stopfile):
                print("error 0 no window", flush=True)
                return 1
            time.sleep(0.05)
    print("ready", flush=True)
    while not os.path.exists(stopfile):
        start = time.monotonic()
        try:
            window.clear_cache()
            window.name
            window.getRole()
            window.childCount
            window.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
            print("ok %.1f" % ((time.monotonic() - start) * 1000), flush=True)
        except Exception as e:
            print("error %.1f %s" % ((time.monotonic() - start) * 1000, str(e).replace("\n", " ")), flush=True)
    return 0


def serve():
    answers = sys.stdout.buffer
    for line in sys.stdin:
        fields = line.rstrip("\n").split("\t")
        output = io.StringIO()
        if not fields or fields[0] not in ("texts", "where", "box"):
            status = 2
        else:
            try:
                with contextlib.redirect_stdout(output):
                    status = main([sys.argv[0]] + fields)
            except Exception:
                # As the command on its own would: what it printed so far,
                # and status 1.
                status = 1
        body = output.getvalue().encode("utf-8", "surrogateescape")
        answers.write(b"%d %d\n" % (status, len(body)) + body)
        answers.flush()
    return 0


def main(argv):
    if len(argv) >= 3 and argv[1] == "texts":
        texts(argv[2], argv[3] if len(argv) > 3 else None)
        return 0
    if len(argv) >= 6 and argv[1] in ("where", "box"):
        return where(argv[2], argv[3], argv[4], argv[5], int(argv[6]) if len(argv) > 6 else 0, argv[1] == "box")
    if len(argv) == 2 and argv[1] == "serve":
        return serve()
    if len(argv) >= 5 and argv[1] == "answers":
        return answers(argv[2], argv[3], argv[4], float(argv[5]) if len(argv) > 5 else 60.0)
    sys.stderr.write(__doc__ if __doc__ else "usage: a11y-texts.py texts PID [WINDOW] | where PID WINDOW ROLE NAME [NTH]\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
