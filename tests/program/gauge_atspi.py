"""Reads the upgrade window's gauge through AT-SPI, as a screen reader does, around one run.

    gauge_atspi.py WAIT_SECONDS

Run on the display and the session bus of the program, which has already been started with
accessibility on. Waits for its application ("nerivo_update") and the progress bar in it, and
prints how the gauge reads; listens for value changes; presses Enter (Start has the keyboard);
when the completion dialog is up, prints how the gauge reads and answers the dialog with Enter;
prints how the gauge reads after it and how many value changes the gauge announced; then presses
Enter once more (Exit has the keyboard), which ends the program. Each reading is a line:

    before: progress bar '진행률' 0 of 0..1
    dialog: progress bar '진행률' 1 of 0..1
    after: progress bar '진행률' 1 of 0..1
    value changes: 1

Exits 1, saying why on standard error, when a step does not come about in WAIT_SECONDS.
"""

import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

APPLICATION = "nerivo_update"
WINDOW_TITLE = "^nerivo_update_4\\.0$"
DIALOG_TITLE = "^nerivo_update$"


def pump(seconds):
    """Lets the AT-SPI connection deliver what has arrived, for `seconds`."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def fail(why):
    print("gauge_atspi: " + why, file=sys.stderr)
    sys.exit(1)


def find_gauge(wait_seconds):
    """The progress bar of the program's application, once both are there."""
    end = time.monotonic() + wait_seconds
    while time.monotonic() < end:
        for application in pyatspi.Registry.getDesktop(0):
            if application is not None and application.name == APPLICATION:
                gauge = pyatspi.findDescendant(
                    application, lambda a: a.getRole() == pyatspi.ROLE_PROGRESS_BAR)
                if gauge is not None:
                    return gauge
        pump(0.2)
    fail("no progress bar in an application named %s" % APPLICATION)


def reading(gauge):
    value = gauge.queryValue()
    return "%s '%s' %g of %g..%g" % (gauge.getRoleName(), gauge.name, value.currentValue,
                                     value.minimumValue, value.maximumValue)


def wait_for_window(title, wait_seconds):
    found = subprocess.run(
        ["timeout", str(wait_seconds), "xdotool", "search", "--sync", "--onlyvisible", "--name",
         title], stdout=subprocess.DEVNULL, check=False)
    if found.returncode != 0:
        fail("no window named " + title)
    time.sleep(0.5)


def press_enter():
    subprocess.run(["xdotool", "key", "Return"], check=True)


def main():
    wait_seconds = int(sys.argv[1])
    gauge = find_gauge(wait_seconds)
    print("before: " + reading(gauge), flush=True)

    changes = []
    pyatspi.Registry.registerEventListener(changes.append,
                                           "object:property-change:accessible-value")
    # The program learns of the listener through the registry: give it time to.
    pump(1.0)

    wait_for_window(WINDOW_TITLE, wait_seconds)
    press_enter()
    wait_for_window(DIALOG_TITLE, wait_seconds)
    pump(0.5)
    print("dialog: " + reading(gauge), flush=True)
    press_enter()
    pump(1.0)
    print("after: " + reading(gauge), flush=True)
    gauge_changes = [e for e in changes if e.source is not None
                     and e.source.getRole() == pyatspi.ROLE_PROGRESS_BAR]
    print("value changes: %d" % len(gauge_changes), flush=True)
    press_enter()


if __name__ == "__main__":
    main()
