#!/usr/bin/python3
"""What a person sees of the desktop program, read from the accessibility tree that the program
offers a screen reader (AT-SPI): the window that has the focus, the element with the keyboard focus
and the text it holds, and where a button or text is on the screen, so that a test can click it
through the X server as a person would.

Usage: screen.py find ROLE NAME     the centre "X Y" of the first element showing with the role and
                                    the name (or its first line, or the text); fails when none shows
       screen.py box ROLE NAME      the same element's box on the screen, "X Y WIDTH HEIGHT"
       screen.py focus              the role, name and text of the element with the keyboard focus (in
                                    the program's active window)
       screen.py focus-box          that element's box on the screen, "X Y WIDTH HEIGHT"
       screen.py focus-and-box      both, on two lines, read at once
       screen.py texts              every name and text showing, one a line after its role
       screen.py run-end SECONDS    waits for the tray window's status to go from a sync run's to an
                                    idle one (read also while the window is hidden), then prints
                                    "STATUS|" and, when its activity list offers one, "Resolve conflict"
ROLE is an AT-SPI role name ("push button", "text", "label", ...) or "*" for any role. Positions
are in the screen's pixels: the program's accessibility tree gives them in its own, which are larger
by the QT_SCALE_FACTOR of its environment (the same as this one's)."""

import os
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

PROGRAM = "Palvor Merrix"


def program():
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        application = desktop.get_child_at_index(index)
        if application is not None and application.get_name() == PROGRAM:
            return application
    return None


def text_of(element):
    if "Text" not in element.get_interfaces():
        return ""
    return Atspi.Text.get_text(element, 0, Atspi.Text.get_character_count(element))


SCALE = float(os.environ.get("QT_SCALE_FACTOR") or 1)


def box(element):
    """The element's box on the screen, in the screen's pixels."""
    extents = element.get_extents(Atspi.CoordType.SCREEN)
    return tuple(round(value * SCALE) for value in (extents.x, extents.y, extents.width, extents.height))


def showing(element):
    """The element and its descendants that show on the screen, depth first."""
    states = element.get_state_set()
    if element.get_role() != Atspi.Role.APPLICATION and not states.contains(Atspi.StateType.SHOWING):
        return
    yield element
    for index in range(element.get_child_count()):
        child = element.get_child_at_index(index)
        if child is not None:
            yield from showing(child)


def active_window(application):
    """The program's window that has the keyboard (the application when none has): another window
    keeps the element that had its focus."""
    for index in range(application.get_child_count()):
        window = application.get_child_at_index(index)
        if window is not None and window.get_state_set().contains(Atspi.StateType.ACTIVE):
            return window
    return application


def inside(element, ancestor):
    while element is not None:
        if element == ancestor:
            return True
        element = element.get_parent()
    return False


def focused(window):
    """The element with the keyboard focus: a widget whose focus goes to a child of its own calls
    itself focused too, and the child is the one meant."""
    found = None
    for element in showing(window):
        if element.get_state_set().contains(Atspi.StateType.FOCUSED) and (found is None or inside(element, found)):
            found = element
    return found


RUNNING = ("Checking folder changes", "Syncing changes", "Syncing")
IDLE = ("All synced!", "Some files could not be synced!", "Some files couldn't be synced!")


def everything(element):
    yield element
    for index in range(element.get_child_count()):
        child = element.get_child_at_index(index)
        if child is not None:
            yield from everything(child)


def tray_state(application):
    """The tray window's status text and whether its activity list offers "Resolve conflict"."""
    status, conflict = "", False
    for index in range(application.get_child_count()):
        window = application.get_child_at_index(index)
        if window is None or window.get_role() != Atspi.Role.FRAME or window.get_name() != PROGRAM:
            continue
        for element in everything(window):
            name = element.get_name()
            if not status and (name in RUNNING + IDLE or name.startswith("Syncing file ")):
                status = name
            conflict = conflict or (element.get_role() == Atspi.Role.PUSH_BUTTON and name == "Resolve conflict")
    return status, conflict


def run_end(application, seconds):
    running = False
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            status, conflict = tray_state(application)
        except gi.repository.GLib.Error:
            continue  # the window changed while it was read
        if status in IDLE and running:
            print(f"{status}|{'Resolve conflict' if conflict else ''}")
            return 0
        running = running or status in RUNNING or status.startswith("Syncing file ")
        time.sleep(0.02)
    return 1


def main(arguments):
    application = program()
    if application is None:
        print(f"{PROGRAM} offers no accessibility tree", file=sys.stderr)
        return 1
    command = arguments[0] if arguments else ""
    if command in ("find", "box") and len(arguments) == 3:
        role, name = arguments[1:]
        for element in showing(application):
            texts = (element.get_name(), element.get_name().split("\n")[0], text_of(element))
            if (role == "*" or element.get_role_name() == role) and name in texts:
                x, y, width, height = box(element)
                if command == "find":
                    print(x + width // 2, y + height // 2)
                else:
                    print(x, y, width, height)
                return 0
        return 1
    if command in ("focus", "focus-box", "focus-and-box") and len(arguments) == 1:
        element = focused(active_window(application))
        if element is None:
            return 1
        if command != "focus-box":
            print(f"{element.get_role_name()}|{element.get_name()}|{text_of(element)}")
        if command != "focus":
            print(*box(element))
        return 0
    if command == "run-end" and len(arguments) == 2:
        return run_end(application, float(arguments[1]))
    if command == "texts" and len(arguments) == 1:
        for element in showing(application):
            for text in {element.get_name(), text_of(element)} - {""}:
                print(f"{element.get_role_name()}: {text}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    # The program may change a window while it is read: then the tree is read again.
    for attempt in range(5):
        try:
            sys.exit(main(sys.argv[1:]))
        except gi.repository.GLib.Error as error:
            if attempt == 4:
                print(error, file=sys.stderr)
                sys.exit(1)
            time.sleep(0.1)
        except BrokenPipeError:
            # The reader took what it wanted.
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
            sys.exit(0)
