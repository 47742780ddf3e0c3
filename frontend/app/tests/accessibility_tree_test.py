"""The window as a screen reader sees it, through AT-SPI.

Starts a private Xvfb, a private D-Bus session and the accessibility bus (at-spi-bus-launcher), then
zenvar_notica, copied beside a stand-in player into a folder of its own, under each locale of
LOCALES. Reads the window's accessibility tree with pyatspi: every control has a name in the
window's language, each is found by its role and name, and pressing "Dinle" ("Listen")
through its action after writing notes through the text interface starts the player with their
codes. Everything started here is stopped by its process id, the daemons' orphans included (this
process is their subreaper). Without one of the tools the test is skipped and says which.

usage: accessibility_tree_test.py ZENVAR_NOTICA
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

    window.terminate()
    window.wait(10)
    with open(log_path) as log:
        output = log.read()
    if failures and output:
        sys.stdout.write(output)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1])
        return 2
    program = os.path.abspath(sys.argv[1])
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
        for locale, language in LOCALES:
            check_window(pyatspi, processes, program_folder, dict(window_environment, **locale), locale, language,
                         failures)
    finally:
        processes.stop_all()
        shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAILED: " + failure)
    print("%d locales checked, %d failures" % (len(LOCALES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
