"""The window as a screen reader sees it, through AT-SPI.

Starts a private Xvfb, a private D-Bus session and the accessibility bus (at-spi-bus-launcher), then
zenvar_notica, copied beside a stand-in player into a folder of its own, under each locale of
LOCALES. Reads the window's accessibility tree with pyatspi: every control has a name in the
window's language, each is found by its role and name, and pressing "Dinle" ("Listen")
through its action after writing notes through the text interface starts the player with their
codes; F1 (pressed through XTest) shows the notation's guide, whose text a screen reader reads; and
where the player is missing, the message box's button is Qt's own in the window's language ("Tamam",
"OK"). With --message-box-buttons, only that last part runs, for the window as it is given (the
packaged one), printing the buttons' names. Everything started here is stopped by its process id, the daemons' orphans included (this
process is their subreaper). Without one of the tools the test is skipped and says which.

usage: accessibility_tree_test.py [--message-box-buttons] ZENVAR_NOTICA
"""

import ctypes
import importlib.util
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
PR_SET_CHILD_SUBREAPER = 36

# Role, name and the beginning of the description of each control, in both languages.
EXPECTED = {
    "tr": [
        ("frame", "Zenvar_Notica", "Nota yazın"),
        ("combo box", "Şarkı listesi", "Buradan Şarkı Seçin"),
        ("text", "Notalar", "Harflerle nota yazımı"),
        ("push button", "Dinle", "Kutudaki notaları çalar"),
        ("push button", "Temizle", "Kutuyu boşaltır"),
    ],
    "en": [
        ("frame", "Zenvar_Notica", "Write notes"),
        ("combo box", "Song list", "Choose a song here"),
        ("text", "Notes", "Letter notation"),
        ("push button", "Listen", "Plays the notes in the box"),
        ("push button", "Clear", "Empties the box"),
    ],
}
PLAY = {"tr": "Dinle", "en": "Listen"}
# The guide's title and the beginning of its text.
GUIDE = {"tr": ("Nota yazımı", "Notaları harflerle yazın:"), "en": ("Note notation", "Write the notes as letters:")}
# Qt's own button of a message box, from Qt's translations.
OK_BUTTON = {"tr": "Tamam", "en": "OK"}
XK_F1 = 0xFFBE
# The window's locale variables and the language it must show under them.
LOCALES = [
    ({}, "tr"),
    ({"LANG": "C.UTF-8"}, "tr"),
    ({"LANG": "tr_TR.UTF-8"}, "tr"),
    ({"LANGUAGE": "en"}, "en"),
]

STAND_IN_PLAYER = """#!/bin/sh
printf '%s\\n' "$@" > "${0%/*}/started.part"
/bin/mv "${0%/*}/started.part" "${0%/*}/started"
"""


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIPPED)


def wait_for(what, condition, seconds=10.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


class Processes:
    """What this test started, stopped by process id at the end; orphans of the daemons too."""

    def __init__(self):
        self.started = []

    def start(self, argv, **options):
        process = subprocess.Popen(argv, **options)
        self.started.append(process)
        return process

    @staticmethod
    def children():
        own = os.getpid()
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == own:
                found.append(int(entry))
        return found

    def stop_all(self):
        for process in reversed(self.started):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for _ in range(50):
            pids = self.children()
            if not pids:
                return
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            time.sleep(0.05)
            for pid in pids:
                try:
                    os.waitpid(pid, os.WNOHANG)
                except ChildProcessError:
                    pass
        for pid in self.children():
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)


def start_x_server(processes):
    read_end, write_end = os.pipe()
    processes.start(["Xvfb", "-displayfd", str(write_end), "-nolisten", "tcp", "-screen", "0", "1024x768x24"],
                    pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise AssertionError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return ":" + number.decode().strip()


def has_owner(environment, name):
    result = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                             "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                            env=environment, capture_output=True, text=True)
    return result.returncode == 0 and "boolean true" in result.stdout


def walk(accessible):
    yield accessible
    for i in range(accessible.childCount):
        child = accessible.getChildAtIndex(i)
        if child is not None:
            yield from walk(child)


def window_id():
    """The X window whose WM_CLASS is zenvar_notica's (the only one), from xwininfo's tree."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True).stdout
    for line in tree.splitlines():
        fields = line.split()
        if fields and fields[0].startswith("0x") and '("zenvar_notica"' in line:
            return int(fields[0], 16)
    return None


def press_key(keysym, window):
    """Gives window the keyboard focus, then presses and releases a key on the X server of DISPLAY
    through the XTest extension."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    display = x11.XOpenDisplay(os.environ["DISPLAY"].encode())
    if not display:
        raise AssertionError("cannot open the display for XTest")
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XSetInputFocus(display, window, 2, 0)  # RevertToParent, CurrentTime
    x11.XFlush(display)
    time.sleep(0.3)
    code = x11.XKeysymToKeycode(display, keysym)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def find_application(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid and app.childCount > 0:
                return app
        except Exception:
            continue
    return None


def message_box_buttons(pyatspi, processes, program_folder, environment):
    """The names of the push buttons of the message box that "Dinle" brings up without a player."""
    player = os.path.join(program_folder, "notica")
    if os.path.exists(player):
        os.remove(player)
    window = processes.start([os.path.join(program_folder, "zenvar_notica")], cwd=program_folder,
                             env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        app = wait_for("the window on the accessibility bus", lambda: find_application(pyatspi, window.pid))
        nodes = list(walk(app))
        box = [node for node in nodes if node.getRoleName() == "text"][0]
        box.queryEditableText().setTextContents("cde")
        button = [node for node in nodes if node.getRoleName() == "push button"
                  and node.name in PLAY.values()][0]
        action = button.queryAction()
        action.doAction([action.getName(i) for i in range(action.nActions)].index("Press"))

        def buttons():
            found = []
            for node in walk(app):
                if node.getRoleName() in ("alert", "dialog"):
                    found += [child.name for child in walk(node) if child.getRoleName() == "push button"]
            return found

        return wait_for("the message box", buttons)
    finally:
        window.terminate()
        window.wait(10)


def check_window(pyatspi, processes, program_folder, environment, locale, language, failures):
    started = os.path.join(program_folder, "started")
    if os.path.exists(started):
        os.remove(started)
    log_path = os.path.join(program_folder, "window.log")
    with open(log_path, "w") as log:
        window = processes.start([os.path.join(program_folder, "zenvar_notica")], cwd=program_folder,
                                 env=environment, stdout=log, stderr=log)

    def application():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            try:
                if app is not None and app.get_process_id() == window.pid and app.childCount > 0:
                    return app
            except Exception:
                continue
        return None

    app = wait_for("the window on the accessibility bus", application)
    nodes = [node for node in walk(app) if node is not app]
    seen = [(node.getRoleName(), node.name, node.description) for node in nodes]

    def fail(text):
        failures.append("%s: %s" % (" ".join("%s=%s" % item for item in locale.items()) or "no locale", text))

    for role, name, description in seen:
        if role != "list item" and not name:
            fail("a %s without a name" % role)
    found = {}
    for role, name, description in EXPECTED[language]:
        matches = [node for node in nodes if node.getRoleName() == role and node.name == name]
        if len(matches) != 1:
            fail("%d of %s %r in %r" % (len(matches), role, name, seen))
            continue
        if not matches[0].description.startswith(description):
            fail("%s %r described as %r, not %r..." % (role, name, matches[0].description, description))
        found[name] = matches[0]

    box = found.get(EXPECTED[language][2][1])
    button = found.get(PLAY[language])
    if box is not None and button is not None:
        box.queryEditableText().setTextContents("cde")
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if "Press" not in names:
            fail("%r has no Press action, only %r" % (PLAY[language], names))
        else:
            action.doAction(names.index("Press"))
            try:
                wait_for("the player", lambda: os.path.exists(started))
                with open(started) as f:
                    codes = f.read()
                if codes != "314151\n":
                    fail("the player got %r" % codes)
            except AssertionError as error:
                fail(str(error))

    # There is no window manager to give the window the keyboard focus: the test gives it.
    title, beginning = GUIDE[language]
    press_key(XK_F1, wait_for("the window's X id", window_id))

    def guide():
        for node in walk(app):
            if node.getRoleName() in ("dialog", "frame") and node.name == title:
                return [child.name for child in walk(node) if child.getRoleName() == "label"] or None
        return None

    try:
        labels = wait_for("the guide", guide)
        if not any(label.startswith(beginning) and "100" in label and "#" in label for label in labels):
            fail("the guide reads %r" % labels)
    except AssertionError as error:
        fail(str(error))

    window.terminate()
    window.wait(10)
    with open(log_path) as log:
        output = log.read()
    if failures and output:
        sys.stdout.write(output)


def main():
    buttons_only = len(sys.argv) == 3 and sys.argv[1] == "--message-box-buttons"
    if len(sys.argv) != 2 and not buttons_only:
        print(__doc__.strip().splitlines()[-1])
        return 2
    program = os.path.abspath(sys.argv[-1])
    for tool, package in (("Xvfb", "xvfb"), ("dbus-daemon", "dbus"), ("dbus-send", "dbus")):
        if shutil.which(tool) is None:
            skip("%s is not installed (Debian: %s)" % (tool, package))
    if not os.access(LAUNCHER, os.X_OK):
        skip("%s is not installed (Debian: at-spi2-core)" % LAUNCHER)
    if importlib.util.find_spec("pyatspi") is None:
        skip("pyatspi is not installed for %s (Debian: python3-pyatspi)" % sys.executable)

    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")

    processes = Processes()
    work = tempfile.mkdtemp(prefix="notica-atspi-")
    failures = []
    try:
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        home = os.path.join(work, "home")
        os.mkdir(home)
        empty_path = os.path.join(work, "no-terminal")  # no x-terminal-emulator: the player starts directly
        os.mkdir(empty_path)
        program_folder = os.path.join(work, "program")
        os.mkdir(program_folder)
        shutil.copy2(program, program_folder)
        player = os.path.join(program_folder, "notica")
        with open(player, "w") as f:
            f.write(STAND_IN_PLAYER)
        os.chmod(player, stat.S_IRWXU)
        with open(os.path.join(program_folder, "notica.txt"), "w", encoding="utf-8") as f:
            f.write("-Gam\ncdefgab+c\n")

        base = {key: value for key, value in os.environ.items()
                if key not in ("LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG", "DBUS_SESSION_BUS_ADDRESS",
                               "AT_SPI_BUS_ADDRESS", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        base.update(XDG_RUNTIME_DIR=runtime, HOME=home, DISPLAY=start_x_server(processes))
        bus = processes.start(["dbus-daemon", "--session", "--nofork", "--print-address=1",
                               "--address=unix:path=" + os.path.join(runtime, "bus")],
                              env=base, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        base["DBUS_SESSION_BUS_ADDRESS"] = bus.stdout.readline().strip()
        processes.start([LAUNCHER, "--launch-immediately"], env=base,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for("the accessibility bus", lambda: has_owner(base, "org.a11y.Bus"))

        os.environ.clear()
        os.environ.update(base)
        import pyatspi  # connects through the session bus just made

        window_environment = dict(base, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                                  PATH=empty_path)
        if buttons_only:
            print("\n".join(message_box_buttons(pyatspi, processes, program_folder, window_environment)))
            return 0
        for locale, language in LOCALES:
            check_window(pyatspi, processes, program_folder, dict(window_environment, **locale), locale, language,
                         failures)
        for locale, language in (({}, "tr"), ({"LANGUAGE": "en"}, "en")):
            try:
                names = message_box_buttons(pyatspi, processes, program_folder, dict(window_environment, **locale))
                if names != [OK_BUTTON[language]]:
                    failures.append("%s: the message box's buttons are %r" % (language, names))
            except AssertionError as error:
                failures.append("%s: %s" % (language, error))
    finally:
        processes.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    print("%d locales checked, %d failures" % (len(LOCALES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
