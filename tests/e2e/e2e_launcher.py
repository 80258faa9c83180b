#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end runs of the real `didorur-launcher` as a player meets it.

Each case lays out a launcher folder with `cmake --install` in a temporary place, publishes a
launcher package and a client package (the demo client) made by `didorur-pkg pack` and a main
configuration made by `didorur-pkg config` on a static server on 127.0.0.1, and runs the launcher
with private HOME and XDG folders and TMPDIR (its single-instance lock lies in the private
XDG_RUNTIME_DIR).
Cases that look at windows run under their own Xvfb display and drive it with xdotool; the others
run offscreen.

Usage: e2e_launcher.py CMAKE BUILD_DIR DIDORUR_PKG DIDORUR_CLIENT CASE
CASE: first-launch, fresh-start, up-to-date, self-update, second-instance, second-start-raises, resume,
      kill-out-of-order, unreachable, tampered-configuration, mirror-failover, hostile-links, two-users
Every tree is signed with a key made for the run, and the launcher folder lists its public key.
Exit status: 0 passed, 1 failed, 77 skipped (Xvfb or xdotool missing), 2 usage.
"""

import hashlib
import json
import os
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdnserver import CdnServer  # noqa: E402
from packagecheck import written_chunks  # noqa: E402

MIB = 1024 * 1024
SKIP = 77
RUNNING_VERSION = "0.0.15"
CLIENT_PARAMETERS = ["--windowed", "--quit-after", "0"]
VERIFIED_FLAG = "--package-is-up-to-date"
CLIENT_CHUNKS = "/client/linux/chunks/"
LAUNCHER_CHUNKS = "/launcher/linux/chunks/"

SETTINGS = """; written by the end-to-end test: everything on loopback
[URLS]
launcherConfiguration={configuration}
[DIRECTORIES]
packages=packages
settingsTarget=DidorurOnlineClient_Data/Data/Settings
[FILES]
packageFile=package.json
partialPackageFile=partial-package.json
assetFile=assets.json
accountGroupFile=accountgroup.json
[TIMING]
waitNotificationTimeout=500
downloadErrorTimeout=20000
clientStartTimeout=30000
[OPTIONS]
maxCachedChunks=100
maxConcurrentDownloads={downloads}
skipVerification=true
fastScan=true
ipV4Mode=false
ipV4ProbePrimary=127.0.0.1:9
ipV4ProbeSecondary=127.0.0.1:9
configurationTransportTimeOut=20000
chunkTransportTimeOut=600000
retries=2
[SECURITY]
publisherKeys={publisher_key}
"""


class Failure(Exception):
    pass


class Skip(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, predicate, timeout):
    """Polls until `predicate` holds; the bound only keeps a broken run from hanging."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise Failure("gave up waiting for " + what)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def noise(seed, size):
    """Deterministic incompressible bytes (SHAKE-256 stream)."""
    return hashlib.shake_256(b"didorur-e2e-%d" % seed).digest(size)


def tree(folder, skip=()):
    files = {}
    for base, _, names in os.walk(folder):
        for name in names:
            full = os.path.join(base, name)
            rel = os.path.relpath(full, folder)
            if rel not in skip:
                files[rel] = hashlib.sha256(read(full)).hexdigest()
    return files


def raise_version(executable, old, new):
    """A newer build of the launcher: the same program with its version text raised. The version
    is stored once, as UTF-16, in the executable."""
    data = read(executable)
    old16, new16 = old.encode("utf-16-le"), new.encode("utf-16-le")
    check(len(old16) == len(new16), "versions of equal length")
    check(data.count(old16) == 1, "the executable holds its version text exactly once")
    write(executable, data.replace(old16, new16))
    os.chmod(executable, 0o755)


class Display:
    """A private Xvfb display and xdotool on it."""

    def __init__(self, work, screen="1280x800x24", dpi=None):
        for tool in ("Xvfb", "xdotool"):
            if shutil.which(tool) is None:
                raise Skip("%s is not installed (scripts/deps.sh installs it)" % tool)
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"]
            + (["-dpi", str(dpi)] if dpi else []),
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=open(os.path.join(work, "xvfb.log"), "wb"))
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not number.endswith(b"\n"):
                byte = pipe.read(1)
                if not byte:
                    break
                number += byte
        check(number.strip().isdigit(), "Xvfb did not report its display")
        self.name = ":" + number.decode().strip()

    def xdotool(self, *arguments):
        return subprocess.run(["xdotool"] + list(arguments), env=dict(os.environ, DISPLAY=self.name),
                              capture_output=True, text=True, timeout=60)

    def visible_windows(self, name_pattern):
        result = self.xdotool("search", "--onlyvisible", "--name", name_pattern)
        return result.stdout.split() if result.returncode == 0 else []

    def width(self, window):
        return self.size(window)[0]

    def size(self, window):
        result = self.xdotool("getwindowgeometry", "--shell", window)
        size = dict(line.split("=", 1) for line in result.stdout.split() if "=" in line)
        return int(size.get("WIDTH", 0)), int(size.get("HEIGHT", 0))

    def start_window_manager(self, work):
        """Openbox on the display, so windows can be minimised, restored and activated."""
        if shutil.which("openbox") is None:
            raise Skip("openbox is not installed (scripts/deps.sh installs it)")
        self.window_manager = subprocess.Popen(
            ["openbox", "--sm-disable"], env=dict(os.environ, DISPLAY=self.name), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(work, "openbox.log"), "wb"))
        # xdotool can ask for the active window once a manager that keeps one runs.
        wait_for("the window manager", lambda: "not to support" not in self.xdotool("getactivewindow").stderr
                 or None, 60)

    def active_window(self):
        result = self.xdotool("getactivewindow")
        return result.stdout.strip() if result.returncode == 0 else ""

    def press(self, window, key):
        """Gives the window the keyboard focus and types the key, as a user would."""
        self.xdotool("windowfocus", "--sync", window)
        self.xdotool("key", "--clearmodifiers", key)

    def close(self):
        manager = getattr(self, "window_manager", None)
        if manager is not None:
            manager.terminate()
            try:
                manager.wait(30)
            except subprocess.TimeoutExpired:
                manager.kill()
                manager.wait()
        self.process.terminate()
        try:
            self.process.wait(30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Context:
    def __init__(self, cmake, build, pkg, client, display=False):
        self.cmake, self.build, self.pkg, self.client = cmake, build, pkg, client
        self.work = tempfile.mkdtemp(prefix="didorur-e2e-launcher-")
        self.pub = os.path.join(self.work, "pub")
        self.launcher_dir = os.path.join(self.work, "Didorur Launcher")
        self.report = os.path.join(self.work, "client-report.jsonl")
        self.home = os.path.join(self.work, "home")
        for sub in ("", "config", "data", "cache", "runtime", "tmp"):
            os.makedirs(os.path.join(self.home, sub), exist_ok=True)
        os.chmod(os.path.join(self.home, "runtime"), 0o700)
        self.data = os.path.join(self.home, "data", "Vaderiz GmbH", "Didorur Online")
        self.package_dir = os.path.join(self.data, "packages", "DidorurOnlineClient.app")
        self.log_file = os.path.join(self.data, "didorur-launcher.log")
        self.display = None
        self.server = None
        self.processes = []
        self.runs = 0
        os.makedirs(self.pub)
        self.secret_key = os.path.join(self.work, "publisher-secret.pem")
        result = subprocess.run([self.pkg, "keygen", self.secret_key], capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "keygen failed: " + result.stderr)
        self.public_key = result.stdout.strip().splitlines()[-1].split("publisher key: ", 1)[1]
        if display:
            self.display = Display(self.work)
        self.install_launcher_folder()

    # --- the launcher folder and what the server publishes ------------------------------------

    def install_launcher_folder(self, prefix=None):
        prefix = prefix or self.launcher_dir
        result = subprocess.run([self.cmake, "--install", self.build, "--prefix", prefix, "--component", "launcher"],
                                capture_output=True, text=True, timeout=600)
        check(result.returncode == 0, "cmake --install failed:\n" + result.stdout + result.stderr)
        for name in ("didorur-launcher", "Resources/launcher.en.qm", "didorur-launcher.desktop", "didorur-launcher.png"):
            check(os.path.isfile(os.path.join(prefix, name)), "the launcher folder lacks " + name)
        return prefix

    @property
    def launcher(self):
        return os.path.join(self.launcher_dir, "didorur-launcher")

    def start_server(self):
        self.server = CdnServer(self.pub)
        return self.server

    def pack(self, source, output, version, *options):
        result = subprocess.run([self.pkg, "pack", "--output", output, "--version", version, "--codec", "raw",
                                 "--sign-key", self.secret_key] + list(options) + [source],
                                capture_output=True, text=True, timeout=600)
        check(result.returncode == 0, "pack failed: " + result.stderr)
        return json.load(open(os.path.join(output, "package.json")))

    def publish_launcher(self, version=RUNNING_VERSION, extra=None):
        """Packs a launcher folder as the launcher package; another version gets a raised version
        text and the `extra` files."""
        source = os.path.join(self.work, "launcher-%s" % version)
        if not os.path.isdir(source):
            self.install_launcher_folder(source)
            if version != RUNNING_VERSION:
                raise_version(os.path.join(source, "didorur-launcher"), RUNNING_VERSION, version)
            for relative, data in (extra or {}).items():
                write(os.path.join(source, relative), data)
        self.pack(source, os.path.join(self.pub, "launcher", "linux"), version, "--executable", "didorur-launcher")
        return source

    def publish_client(self, big_size=4 * MIB, parts=0):
        self.client_source = os.path.join(self.work, "client-1")
        write(os.path.join(self.client_source, "bin", "didorur-client"), read(self.client))
        os.chmod(os.path.join(self.client_source, "bin", "didorur-client"), 0o755)
        write(os.path.join(self.client_source, "data", "world.pak"), noise(1, big_size))
        write(os.path.join(self.client_source, "README.txt"), b"Didorur Online end-to-end client\n")
        for part in range(parts):
            write(os.path.join(self.client_source, "data", "part%02d.bin" % part), noise(100 + part, 64 * 1024))
        write(os.path.join(self.client_source, "DidorurOnlineClient_Data", "Data", "Settings", "settings.json"),
              b'{"GraphicsAPI": 1}\n')
        options = ["--executable", "bin/didorur-client"]
        for parameter in CLIENT_PARAMETERS:
            options += ["--parameter", parameter]
        self.client_document = self.pack(self.client_source, os.path.join(self.pub, "client", "linux"), "1", *options)

    def write_configuration(self, mirrors=(), hints=None):
        path = os.path.join(self.pub, "launcher", "veduzididod.json")
        options = [value for mirror in mirrors for value in ("--mirror", mirror)]
        options += ["--hints", hints] if hints else []
        result = subprocess.run([self.pkg, "config", "--output", path, "--sign-key", self.secret_key,
                                 "--funnel", self.server.url("funnel")] + options + [
                                 "--launcher", "Didorur Launcher", "--directory", "DidorurLauncher",
                                 "--build", "linux/x86_64=linux/",
                                 "--package", "Didorur Online", "--directory", "DidorurOnlineClient",
                                 "--install-automatically", "--build", "linux/x86_64=../client/linux/"],
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "config failed: " + result.stderr)

    def sign(self, document, kind, serial=None):
        """Signs a document written after publishing (the hints, say) with the run's key."""
        extra = ["--serial", str(serial)] if serial is not None else []
        result = subprocess.run([self.pkg, "sign", "--key", self.secret_key, "--type", kind] + extra + [document],
                                capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "sign failed: " + result.stderr)

    def write_settings(self, configuration_url, downloads=2):
        with open(os.path.join(self.launcher_dir, "launchersettings.ini"), "w") as f:
            f.write(SETTINGS.format(configuration=configuration_url, downloads=downloads, publisher_key=self.public_key))

    def publish_everything(self, big_size=4 * MIB, downloads=2):
        self.start_server()
        self.publish_client(big_size)
        self.publish_launcher()
        self.write_configuration()
        self.write_settings(self.server.url("launcher/veduzididod.json"), downloads)

    # --- running the launcher ------------------------------------------------------------------

    def environment(self):
        env = {key: value for key, value in os.environ.items()
               if not key.startswith(("XDG_", "QT_", "DISPLAY", "WAYLAND_"))}
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_HOME=os.path.join(self.home, "data"), XDG_CACHE_HOME=os.path.join(self.home, "cache"),
                   XDG_RUNTIME_DIR=os.path.join(self.home, "runtime"), TMPDIR=os.path.join(self.home, "tmp"),
                   DIDORUR_CLIENT_REPORT=self.report)
        env.update(getattr(self, "extra_environment", {}))
        if self.display:
            env.update(DISPLAY=self.display.name, QT_QPA_PLATFORM="xcb")
        else:
            env.update(QT_QPA_PLATFORM="offscreen")
        return env

    def start(self, *options):
        self.runs += 1
        output = open(os.path.join(self.work, "launcher-run-%d.out" % self.runs), "wb")
        process = subprocess.Popen([self.launcher] + list(options), env=self.environment(), cwd=self.work,
                                   stdout=output, stderr=subprocess.STDOUT)
        process.output_path = output.name
        self.processes.append(process)
        return process

    def finish(self, process, timeout=300):
        try:
            process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the launcher did not end within %d s; output:\n%s" % (timeout, self.output(process)))
        return process.returncode

    def run(self, *options, expect=0, timeout=300):
        process = self.start(*options)
        code = self.finish(process, timeout)
        check(code == expect, "launcher %s ended with %s, expected %d; output:\n%s\nlog:\n%s"
              % (" ".join(options), code, expect, self.output(process), self.log()))
        return process

    def output(self, process):
        try:
            return read(process.output_path).decode("utf-8", "replace")
        except OSError:
            return ""

    def log(self):
        try:
            return read(self.log_file).decode("utf-8", "replace")
        except OSError:
            return "(no log file)"

    def own_processes(self, executable=None):
        """Processes started from this test's folders (the restarted launcher, the client), found
        by their command line; only ever this test's own."""
        found = []
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                argv = read("/proc/%s/cmdline" % entry).split(b"\0")
            except OSError:
                continue
            program = argv[0].decode("utf-8", "replace") if argv else ""
            if executable is not None and program != executable:
                continue
            if program.startswith(self.work + os.sep):
                found.append((int(entry), [a.decode("utf-8", "replace") for a in argv if a]))
        return found

    def wait_until_launchers_ended(self, timeout=300):
        wait_for("every launcher of the test to end", lambda: not self.own_processes(self.launcher) or None, timeout)

    def release_lock_of_killed_launchers(self, runtime=None):
        """A launcher this test killed leaves its System V single-instance segment behind. Remove
        it (only a segment named by this test's own key file and attached by nobody), so that it
        cannot stand in for a running launcher when the key is used again."""
        runtime = runtime or os.path.join(self.home, "runtime")
        try:
            key_files = [os.path.join(runtime, n) for n in os.listdir(runtime) if n.startswith("didorur-instance-")]
        except OSError:
            return
        try:
            table = subprocess.run(["ipcs", "-m"], capture_output=True, text=True, timeout=30).stdout
        except (OSError, subprocess.TimeoutExpired):
            return
        for key_file in key_files:
            st = os.stat(key_file)
            key = (st.st_ino & 0xFFFF) | ((st.st_dev & 0xFF) << 16) | (ord("Q") << 24)  # ftok(path, 'Q')
            for line in table.splitlines():
                fields = line.split()
                if len(fields) >= 6 and fields[0].lower() == "0x%08x" % key and fields[5] == "0":
                    subprocess.run(["ipcrm", "-m", fields[1]], capture_output=True, timeout=30)

    def launcher_sockets(self, runtime=None):
        """The second-start sockets of this test's launchers that are on disk. A socket lies beside
        its lock file when that path is short enough for a socket; where the runtime folder is too
        deep, it lies in the temporary folder or in the shared /tmp, named after the lock file and
        the first 16 hex digits of the SHA-256 of the lock's path. Only this test's own locks."""
        runtime = runtime or os.path.join(self.home, "runtime")
        locks = {os.path.join(runtime, "didorur-instance-%d-%s" % (
            os.getuid(), hashlib.sha1(b"Didorur Online Launcher").hexdigest()[:16]))}
        try:
            locks.update(os.path.join(runtime, n) for n in os.listdir(runtime)
                         if n.startswith("didorur-instance-") and not n.endswith(".socket"))
        except OSError:
            pass
        temporary = self.environment().get("TMPDIR") or "/tmp"
        found = []
        for lock in sorted(locks):
            name = "%s-%s.socket" % (os.path.basename(lock), hashlib.sha256(os.fsencode(lock)).hexdigest()[:16])
            for path in (lock + ".socket", os.path.join(temporary, name), os.path.join("/tmp", name)):
                try:
                    if stat.S_ISSOCK(os.lstat(path).st_mode) and path not in found:
                        found.append(path)
                except OSError:
                    pass
        return found

    def remove_sockets_of_killed_launchers(self, runtime=None):
        """A launcher this test killed, or ended with SIGTERM, leaves its socket behind: outside the
        test's folders where the runtime folder is deep (and so in the shared /tmp, one a case)."""
        for path in self.launcher_sockets(runtime):
            try:
                os.remove(path)
            except OSError:
                pass

    def client_starts(self):
        try:
            return [json.loads(line) for line in read(self.report).splitlines() if line.strip()]
        except OSError:
            return []

    def wait_for_client_starts(self, count, timeout=120):
        wait_for("%d client start(s)" % count, lambda: len(self.client_starts()) >= count, timeout)
        return self.client_starts()

    def installed_chunk_requests(self):
        return [p for p in self.server.requests() if p.startswith(CLIENT_CHUNKS)]

    def close(self):
        if self.server:
            self.server.release_all()
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        for pid, _ in self.own_processes():
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        self.release_lock_of_killed_launchers()
        self.remove_sockets_of_killed_launchers()
        if self.display:
            self.display.close()
        if self.server:
            self.server.close()
        if os.environ.get("DIDORUR_E2E_KEEP"):
            print("kept", self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)


# --- checks shared by the cases -----------------------------------------------------------------

def check_client_start(ctx, start, verified):
    executable = os.path.join(ctx.package_dir, "bin", "didorur-client")
    expected = CLIENT_PARAMETERS + ([VERIFIED_FLAG] if verified else [])
    check(start["arguments"] == expected, "client arguments %s, expected %s" % (start["arguments"], expected))
    check(os.path.realpath(start["workingDirectory"]) == os.path.realpath(os.path.dirname(executable)),
          "the client runs in its own folder, not in %s" % start["workingDirectory"])
    check(os.path.realpath(start["executable"]) == os.path.realpath(executable),
          "the installed client was started, not %s" % start["executable"])


def check_installed(ctx):
    skip = ("package.json", "partial-package.json", "assets.json", "default", "package.json.sig", "assets.json.sig",
            "package.json.files")
    check(tree(ctx.package_dir, skip) == tree(ctx.client_source), "installed files differ from the package")
    check(os.path.isfile(os.path.join(ctx.package_dir, "package.json")), "the full marker is written")
    check(not os.path.exists(os.path.join(ctx.package_dir, "partial-package.json")), "no partial marker remains")
    check(read(os.path.join(ctx.package_dir, "package.json.sig")) ==
          read(os.path.join(ctx.pub, "client", "linux", "package.json.sig")),
          "the installation keeps the signature of the package document it came from")


def log_lines(ctx):
    return ctx.log().splitlines()


def check_first_log_line(ctx, version):
    lines = log_lines(ctx)
    check(lines and "Version: " in lines[0] and '"%s"' % version in lines[0],
          "the log starts with the version record of %s: %s" % (version, lines[:1]))


# --- the cases ----------------------------------------------------------------------------------

def case_first_launch(ctx):
    ctx.publish_everything(big_size=12 * MIB)
    # The client's chunks wait at the server until the test has seen the window, so the window is
    # looked at while the installation is under way, however fast or slow the machine is.
    ctx.server.hold(CLIENT_CHUNKS)
    process = ctx.start("--first-launch")
    wait_for("a chunk request of the automatic installation", lambda: ctx.server.held(CLIENT_CHUNKS) > 0, 120)
    windows = wait_for("the main window during the installation",
                       lambda: ctx.display.visible_windows("^Didorur Online$"), 60)
    check(ctx.display.width(windows[0]) >= 800, "the window seen is the main window, not the splash screen")
    check(process.poll() is None, "the launcher still runs while it installs")
    check(os.path.isfile(os.path.join(ctx.package_dir, "partial-package.json")),
          "the package is marked partial while it installs")
    ctx.server.release(CLIENT_CHUNKS)

    code = ctx.finish(process)
    check(code == 0, "a first launch that started the client ends with 0, got %s:\n%s" % (code, ctx.log()))
    starts = ctx.wait_for_client_starts(1)
    check(len(starts) == 1, "the client is started once")
    check_client_start(ctx, starts[0], verified=True)
    check_installed(ctx)
    check(os.path.isfile(os.path.join(ctx.package_dir, "default")), "the automatic package became the default")
    check_first_log_line(ctx, RUNNING_VERSION)
    print("first launch: main window %s seen during the installation; client started in %s"
          % (windows[0], starts[0]["workingDirectory"]))


def case_fresh_start(ctx):
    """The desktop entry's start: no option, on a machine where the launcher never ran."""
    ctx.publish_everything(big_size=12 * MIB)
    check(not os.path.exists(ctx.data), "the machine has no data folder of the launcher yet")
    ctx.server.hold(CLIENT_CHUNKS)
    process = ctx.start()
    wait_for("a chunk request of the automatic installation", lambda: ctx.server.held(CLIENT_CHUNKS) > 0, 120)
    windows = wait_for("the main window during the installation",
                       lambda: ctx.display.visible_windows("^Didorur Online$"), 60)
    check(process.poll() is None, "the launcher still runs while it installs")
    ctx.server.release(CLIENT_CHUNKS)
    code = ctx.finish(process)
    check(code == 0, "a plain first start that started the client ends with 0, got %s:\n%s" % (code, ctx.log()))
    starts = ctx.wait_for_client_starts(1)
    check(len(starts) == 1, "the client is started once")
    check_client_start(ctx, starts[0], verified=True)
    check_installed(ctx)
    check(os.path.isfile(os.path.join(ctx.package_dir, "default")), "the installed package became the default")
    check("first launch" in ctx.log(), "the log says the start counted as a first launch:\n" + ctx.log())
    # An ordinary start says nothing on the terminal (the log file has it all).
    output = ctx.output(process)
    check("AccountGroupSetting" not in output, "no account-group noise on the terminal:\n" + output)

    # The next plain start goes straight to the game.
    ctx.server.reset_log()
    ctx.run()
    starts = ctx.wait_for_client_starts(2)
    check_client_start(ctx, starts[1], verified=False)
    check("creating the main window" not in ctx.log(), "no window on the second start:\n" + ctx.log())
    print("fresh start: window %s during the installation, client started, then started again without a window"
          % windows[0])


def case_second_start_raises(ctx):
    """A second start brings the first launcher's minimised window back, in front."""
    ctx.display.start_window_manager(ctx.work)
    ctx.publish_everything()
    first = ctx.start("--show-ui")
    windows = wait_for("the first launcher's window", lambda: ctx.display.visible_windows("^Didorur Online$"), 120)
    window = windows[0]
    ctx.display.xdotool("windowminimize", "--sync", window)
    wait_for("the window to be minimised", lambda: window not in ctx.display.visible_windows("^Didorur Online$")
             or None, 60)
    before = read(ctx.log_file)

    second = ctx.run(timeout=60)
    check("already running" in ctx.output(second), "the second launcher says why it ends:\n" + ctx.output(second))
    check(first.poll() is None, "the first launcher keeps running")
    wait_for("the window mapped again", lambda: window in ctx.display.visible_windows("^Didorur Online$") or None, 60)
    wait_for("the window to be the active one", lambda: ctx.display.active_window() == window or None, 60)
    after = read(ctx.log_file)
    check(after.startswith(before), "the first launcher's log is neither truncated nor rewritten")
    check(b"Another start asked for the window" in after, "the first launcher logs the request")
    check(not ctx.client_starts(), "no client is started")

    # Once more: the first launcher keeps answering.
    ctx.display.xdotool("windowminimize", "--sync", window)
    wait_for("the window to be minimised again", lambda: window not in ctx.display.visible_windows("^Didorur Online$")
             or None, 60)
    ctx.run(timeout=60)
    wait_for("the window mapped again", lambda: window in ctx.display.visible_windows("^Didorur Online$") or None, 60)
    wait_for("the window to be the active one", lambda: ctx.display.active_window() == window or None, 60)

    first.terminate()
    ctx.finish(first, 60)
    print("second start: minimised window %s restored and active, twice" % window)


def case_up_to_date(ctx):
    ctx.publish_everything()
    ctx.run("--first-launch")
    ctx.wait_for_client_starts(1)

    ctx.server.reset_log()
    ctx.run()
    starts = ctx.wait_for_client_starts(2)
    check(len(starts) == 2, "one more client start")
    check_client_start(ctx, starts[1], verified=False)
    check(not ctx.installed_chunk_requests(), "an up-to-date client fetches no chunk: %s" % ctx.installed_chunk_requests())
    log = ctx.log()
    check("start the default client" in log, "the launcher decided to start the default client:\n" + log)
    check("creating the main window" not in log, "no window is shown on the way to an up-to-date client:\n" + log)
    check_first_log_line(ctx, RUNNING_VERSION)


def case_self_update(ctx):
    ctx.start_server()
    ctx.publish_client()
    new_version = "0.0.16"
    extra = {"Resources/whatsnew.txt": b"What is new in the launcher\n"}
    new_source = ctx.publish_launcher(new_version, extra)
    ctx.write_configuration()
    ctx.write_settings(ctx.server.url("launcher/veduzididod.json"))
    # A backup in a subfolder of the launcher folder is not the clean-up's to remove.
    write(os.path.join(ctx.launcher_dir, "Resources", "keep.old"), b"not ours\n")
    ctx.server.hold(CLIENT_CHUNKS)

    first = ctx.start("--first-launch")
    code = ctx.finish(first)
    check(code == 0, "the launcher that updated itself and restarted ends with 0, got %s:\n%s\n%s"
          % (code, ctx.output(first), ctx.log()))
    check(any(p.startswith(LAUNCHER_CHUNKS) for p in ctx.server.requests()), "the launcher package was downloaded")
    check(read(ctx.launcher) == read(os.path.join(new_source, "didorur-launcher")),
          "the new executable is in the launcher folder")
    check(os.access(ctx.launcher, os.X_OK), "the new executable keeps its execute bit")
    check(read(os.path.join(ctx.launcher_dir, "Resources", "whatsnew.txt")) == extra["Resources/whatsnew.txt"],
          "the extra file of the new version is installed into the launcher folder")
    check(os.path.isfile(os.path.join(ctx.launcher_dir, "launchersettings.ini")), "the settings file stays")
    documents = [name for name in os.listdir(ctx.launcher_dir)
                 if name.endswith((".json", ".json.sig")) or name == "default"]
    check(not documents, "no document of the launcher package is left beside the executable: %s" % documents)
    check(os.path.isfile(os.path.join(ctx.data, "launcher-package", "package.json")),
          "the launcher package's document is kept in the data folder")

    # The restarted launcher cleans up and then installs the client; its chunks wait, so it can be
    # looked at while it runs.
    wait_for("the restarted launcher's chunk request", lambda: ctx.server.held(CLIENT_CHUNKS) > 0, 120)
    restarted = ctx.own_processes(ctx.launcher)
    check(len(restarted) == 1, "exactly one restarted launcher runs: %s" % restarted)
    check(restarted[0][1][1:] == ["--first-launch", "--skip-selfupdate"],
          "restarted with the options it had and --skip-selfupdate: %s" % restarted[0][1])
    check_first_log_line(ctx, new_version)
    leftovers = [name for name in os.listdir(ctx.launcher_dir) if name.endswith(".old")]
    check(not leftovers, "the restarted launcher removes the .old files of the launcher folder: %s" % leftovers)
    check(os.path.exists(os.path.join(ctx.launcher_dir, "Resources", "keep.old")), ".old files in subfolders stay")
    ctx.server.release(CLIENT_CHUNKS)
    starts = ctx.wait_for_client_starts(1)
    ctx.wait_until_launchers_ended()
    check_client_start(ctx, starts[0], verified=True)
    check_first_log_line(ctx, new_version)
    check(b"\0" not in read(ctx.log_file), "the launcher that restarted wrote nothing into its successor's log")

    ctx.server.reset_log()
    ctx.run()
    starts = ctx.wait_for_client_starts(2)
    check_client_start(ctx, starts[1], verified=False)
    check(not any(p.startswith(LAUNCHER_CHUNKS) for p in ctx.server.requests()),
          "the updated launcher is up to date and fetches nothing of itself")
    check_first_log_line(ctx, new_version)


def case_second_instance(ctx):
    ctx.publish_everything()
    first = ctx.start("--show-ui")
    wait_for("the first launcher's window", lambda: "creating the main window" in ctx.log(), 120)
    before = read(ctx.log_file)

    second = ctx.run("--show-ui", timeout=60)
    output = ctx.output(second)
    check("already running" in output, "the second launcher says why it ends:\n" + output)
    check(first.poll() is None, "the first launcher keeps running")
    after = read(ctx.log_file)
    check(after.startswith(before), "the first launcher's log is neither truncated nor rewritten")
    check(b"already running" not in after, "the second launcher writes nothing into the first one's log")
    check(not ctx.client_starts(), "no client is started")

    first.terminate()
    ctx.finish(first, 60)


def case_resume(ctx):
    ctx.publish_everything(big_size=64 * MIB, downloads=1)
    document = ctx.client_document
    world = os.path.join(ctx.package_dir, "data", "world.pak")
    entry = next(f for f in document["files"] if f["localfile"] == "data/world.pak")
    check(len(entry["chunks"]) >= 4, "the large file has at least four chunks")
    # Two chunks of the large file are answered, its others wait; the launcher is killed once
    # those two are on disk.
    world_chunks = {"/client/linux/" + document["chunks"][i]["url"] for i in entry["chunks"]}
    ctx.server.hold(CLIENT_CHUNKS, allow=2, only=world_chunks)
    process = ctx.start("--first-launch")
    wait_for("two chunks of the large file on disk", lambda: len(written_chunks(world, document, "data/world.pak", "/client/linux/")) >= 2
             or (process.poll() is not None and "ended"), 240)
    check(process.poll() is None, "the launcher still runs when it is killed:\n" + ctx.log())
    process.send_signal(signal.SIGKILL)
    process.wait()
    # Regression: the sockets of killed launchers were left in the shared /tmp, one per run.
    check(len(ctx.launcher_sockets()) == 1, "the killed launcher's socket is where the test cleans up, found %s"
          % ctx.launcher_sockets())
    ctx.server.release(CLIENT_CHUNKS)
    already = written_chunks(world, document, "data/world.pak", "/client/linux/")
    check(len(already) < len(entry["chunks"]), "the kill came before the end")
    check(os.path.isfile(os.path.join(ctx.package_dir, "partial-package.json")), "an interrupted install is partial")
    check(not ctx.client_starts(), "no client was started by the killed launcher")

    ctx.server.reset_log()
    ctx.run("--first-launch")
    starts = ctx.wait_for_client_starts(1)
    fetched = set(ctx.installed_chunk_requests())
    check(not (fetched & already), "chunks written before the kill were fetched again: %s" % sorted(fetched & already))
    check(fetched, "the rest of the package was fetched")
    check_installed(ctx)
    check_client_start(ctx, starts[0], verified=True)
    check(not ctx.launcher_sockets(), "the launcher that ended took the stale socket away with its own")
    print("resume: %d of %d chunks of the large file were kept, %d fetched after the restart"
          % (len(already), len(entry["chunks"]), len(fetched)))


def case_mirror_failover(ctx):
    """The CDN answers half the client's chunks, then closes every connection; the main
    configuration lists a mirror of the same tree, which takes over while the window is up."""
    ctx.start_server()
    mirror = CdnServer(ctx.pub)
    try:
        ctx.publish_client(big_size=1 * MIB, parts=16)
        ctx.publish_launcher()
        ctx.write_configuration(mirrors=[mirror.url("")])
        ctx.write_settings(ctx.server.url("launcher/veduzididod.json"), downloads=4)
        chunks = sorted({"/client/linux/" + chunk["url"] for chunk in ctx.client_document["chunks"]})
        check(len(chunks) >= 16, "the client has %d chunks" % len(chunks))
        ctx.server.close_after(CLIENT_CHUNKS, len(chunks) // 2)
        # The mirror holds what it is asked for until the window has been seen: the failover is
        # under way while the player looks at the installation.
        mirror.hold(CLIENT_CHUNKS)
        process = ctx.start("--first-launch")
        wait_for("a chunk request at the mirror", lambda: mirror.held(CLIENT_CHUNKS) > 0, 120)
        windows = wait_for("the main window during the failover",
                           lambda: ctx.display.visible_windows("^Didorur Online$"), 60)
        check(process.poll() is None, "the launcher still runs while the mirror takes over")
        mirror.release(CLIENT_CHUNKS)

        code = ctx.finish(process)
        check(code == 0, "the install completed from the mirror and the client started, got %s:\n%s" % (code, ctx.log()))
        starts = ctx.wait_for_client_starts(1)
        check_client_start(ctx, starts[0], verified=True)
        check_installed(ctx)
        primary, second = ctx.server.requests(), mirror.requests()
        for path in chunks:
            check(primary.count(path) <= 1 and second.count(path) <= 1 and primary.count(path) + second.count(path) >= 1,
                  "%s asked %d times of the CDN and %d times of the mirror" % (path, primary.count(path), second.count(path)))
        cut = ctx.server.closed(CLIENT_CHUNKS)
        check(cut >= 1, "the CDN closed no connection")
        from_mirror = sum(1 for path in chunks if path in second)
        check(from_mirror >= len(chunks) - len(chunks) // 2, "the mirror served %d chunks" % from_mirror)
        print("mirror failover: %d chunks, %d cut off at the CDN, %d from the mirror; main window %s seen during it"
              % (len(chunks), cut, from_mirror, windows[0]))
    finally:
        mirror.close()


def case_kill_out_of_order(ctx):
    downloads = 3
    ctx.publish_everything(big_size=64 * MIB, downloads=downloads)
    document = ctx.client_document
    entry = next(f for f in document["files"] if f["localfile"] == "data/world.pak")
    check(len(entry["chunks"]) >= 4, "the large file has at least four chunks")
    urls = ["/client/linux/" + document["chunks"][i]["url"] for i in entry["chunks"]]
    hashes = [document["chunks"][i]["unpackedhash"] for i in entry["chunks"]]
    # The first chunk of the large file waits; every later one arrives before it, out of order.
    ctx.server.hold(CLIENT_CHUNKS, allow=0, only={urls[0]})
    staging = os.path.join(ctx.package_dir, ".partial-install")

    def staged():
        try:
            return {name for name in os.listdir(staging) if len(name) == 64}
        except FileNotFoundError:
            return set()

    later = set(hashes[1:]) - {hashes[0]}
    process = ctx.start("--first-launch")
    wait_for("every later chunk of the large file staged", lambda: staged() >= later
             or (process.poll() is not None and "ended"), 300)
    check(process.poll() is None, "the launcher still runs when it is killed:\n" + ctx.log())
    process.send_signal(signal.SIGKILL)
    process.wait()
    ctx.server.release(CLIENT_CHUNKS)
    kept = staged()
    received = {url for url, digest in zip(urls, hashes) if digest in kept}
    check(len(received) >= len(urls) - 1, "most chunks were received before the kill: %d of %d" % (len(received), len(urls)))

    ctx.server.reset_log()
    ctx.run("--first-launch")
    starts = ctx.wait_for_client_starts(1)
    fetched = set(ctx.installed_chunk_requests())
    check(not (fetched & received), "staged chunks were fetched again: %s" % sorted(fetched & received))
    check(len(fetched) <= downloads, "the restart fetched more than the chunks in flight: %s" % sorted(fetched))
    check_installed(ctx)
    check_client_start(ctx, starts[0], verified=True)
    check(not os.path.exists(staging), "the staging folder is removed once the run completed")
    print("kill out of order: %d of %d chunks of the large file staged before the kill, %d fetched after the restart"
          % (len(received), len(urls), len(fetched)))


def case_unreachable(ctx):
    # A port bound without listening: every connection to it is refused, and no one else can take it.
    blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    blocker.bind(("127.0.0.1", 0))
    try:
        ctx.write_settings("http://127.0.0.1:%d/launcher/veduzididod.json" % blocker.getsockname()[1])
        process = ctx.start()
        title = "^Didorur Online cannot be started$"
        windows = wait_for("the connection box", lambda: ctx.display.visible_windows(title) or
                           (process.poll() is not None and ["ended"]), 120)
        check(process.poll() is None, "the launcher waits for the player to close the box:\n" + ctx.output(process))
        check(not ctx.display.visible_windows("^Didorur Online$"), "no main window on a fresh machine without a server")
        # Closed as a player would: the box has the keyboard focus and Return presses its button.
        deadline = time.monotonic() + 60
        while process.poll() is None and time.monotonic() < deadline:
            for window in ctx.display.visible_windows(title):
                ctx.display.press(window, "Return")
            time.sleep(0.2)
        code = ctx.finish(process, 60)
        check(code == 1, "closing the connection box ends the launcher with 1, got %s" % code)
        log = ctx.log()
        # A refused connection is the player's side (or the way there), not the publisher's maintenance.
        check("could not reach its servers" in log and "maintenance" not in log,
              "the log tells why the launcher ended:\n" + log)
        check(not os.path.exists(os.path.join(ctx.data, "packages")), "nothing is installed")
        check(not ctx.client_starts(), "no client is started")
        print("unreachable: connection box %s closed with Return, exit status 1" % windows[0])
    finally:
        blocker.close()


def case_tampered_configuration(ctx):
    ctx.publish_everything()
    configuration = os.path.join(ctx.pub, "launcher", "veduzididod.json")
    signed = read(configuration)
    # One byte more in the signed document: what a CDN (or a hop in between) could change.
    write(configuration, signed.replace(b"{", b"{ ", 1))

    # No backup yet: the refusal is shown and nothing is installed or started.
    process = ctx.start("--first-launch")
    title = "^Didorur Online cannot be started$"
    windows = wait_for("the refusal box", lambda: ctx.display.visible_windows(title) or
                       (process.poll() is not None and ["ended"]), 120)
    check(process.poll() is None, "the launcher waits for the player to close the box:\n" + ctx.output(process))
    screenshot = os.environ.get("DIDORUR_E2E_SCREENSHOT")
    if screenshot and shutil.which("import"):
        subprocess.run(["import", "-display", ctx.display.name, "-window", "root", screenshot],
                       capture_output=True, timeout=60)
    deadline = time.monotonic() + 60
    while process.poll() is None and time.monotonic() < deadline:
        for window in ctx.display.visible_windows(title):
            ctx.display.press(window, "Return")
        time.sleep(0.2)
    code = ctx.finish(process, 60)
    check(code == 1, "closing the refusal box ends the launcher with 1, got %s" % code)
    log = ctx.log()
    check("was refused: signature does not match" in log, "the log names the refusal:\n" + log)
    check(not os.path.exists(ctx.package_dir), "nothing is installed")
    check(not ctx.installed_chunk_requests(), "no chunk is fetched")
    check(not ctx.client_starts(), "no client is started")
    check(not os.path.exists(os.path.join(ctx.data, "launchermetadata.json")), "the refused document is not kept")

    # With a verified backup from an earlier good start, the installed client starts from it.
    write(configuration, signed)
    ctx.run("--first-launch")
    ctx.wait_for_client_starts(1)
    serials = json.load(open(os.path.join(ctx.data, "signedserials.json")))
    check(ctx.server.url("launcher/veduzididod.json") in serials,
          "the accepted serial is kept in the launcher's data folder: %s" % serials)
    write(configuration, signed.replace(b"{", b"{ ", 1))
    ctx.server.reset_log()
    ctx.run()
    starts = ctx.wait_for_client_starts(2)
    check_client_start(ctx, starts[1], verified=False)
    check(not ctx.installed_chunk_requests(), "the backup run fetches no chunk")
    log = ctx.log()
    check("was refused: signature does not match" in log, "the second run refused the document too:\n" + log)
    check("loaded from backup" in log, "the second run went on from the backup:\n" + log)
    print("tampered-configuration: refusal box %s; with a backup the installed client started" % windows[0])


HOSTILE_ROUNDS = [
    # Each round fills the three slots; the https tile is clicked last, so once it reaches the
    # opener every click before it has been handled.
    ["file:///home/player/Downloads/payload.sh", "smb://203.0.113.9/share/setup.exe",
     "https://news.example.test/round-1"],
    ["didorur-evil://run?cmd=calc", "  FILE:///usr/bin/xterm", "https://news.example.test/round-2"],
]


def write_recording_opener(ctx):
    """An xdg-open first in PATH that records what it was asked to open and opens nothing."""
    folder = os.path.join(ctx.work, "bin")
    os.makedirs(folder, exist_ok=True)
    record = os.path.join(ctx.work, "opened.txt")
    script = os.path.join(folder, "xdg-open")
    with open(script, "w") as f:
        f.write("#!/bin/sh\nprintf '%%s\\n' \"$*\" >>'%s'\n" % record)
    os.chmod(script, 0o755)
    return folder, record


def case_hostile_links(ctx):
    ctx.publish_everything()
    folder, record = write_recording_opener(ctx)
    ctx.extra_environment = {"PATH": folder + os.pathsep + os.environ.get("PATH", "")}
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "launcher", "ui", "data")
    for name in ("hint-dragon.png", "hint-portal.png", "hint-map.png"):
        write(os.path.join(ctx.pub, "hints", name), read(os.path.join(source, name)))
    ctx.write_configuration(hints=ctx.server.url("hints/hints.json"))
    screens = os.path.join(ctx.build, "screenshots")
    os.makedirs(screens, exist_ok=True)
    for number, links in enumerate(HOSTILE_ROUNDS, 1):
        hints = [{"title": "t%d" % slot, "richText": "<b>Tile %d</b>" % slot, "category": "cat%d" % slot,
                  "imageUrl": ctx.server.url("hints/" + picture), "url": link}
                 for slot, (picture, link) in enumerate(zip(("hint-dragon.png", "hint-portal.png", "hint-map.png"),
                                                            links), 1)]
        write(os.path.join(ctx.pub, "hints", "hints.json"), json.dumps(hints).encode())
        # Each round's document is a new release of the hints: its serial grows.
        ctx.sign(os.path.join(ctx.pub, "hints", "hints.json"), "hints", serial=int(time.time()) + number)
        ctx.server.reset_log()
        process = ctx.start("--show-ui")
        windows = wait_for("the main window", lambda: ctx.display.visible_windows("^Didorur Online$") or
                           (process.poll() is not None and ["ended"]), 120)
        check(process.poll() is None, "the launcher shows its window:\n" + ctx.output(process))
        window = windows[0]
        wait_for("the three hint pictures", lambda: len([p for p in ctx.server.requests()
                                                         if p.startswith("/hints/hint-")]) >= 3 or None, 120)
        geometry = ctx.display.xdotool("getwindowgeometry", "--shell", window).stdout
        size = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        width, height = int(size["WIDTH"]), int(size["HEIGHT"])
        # The strip of tiles runs along the bottom of the window; click each picture's upper half.
        y = height - 97
        for x in (width // 2 - 250, width // 2, width // 2 + 245):
            ctx.display.xdotool("mousemove", "--window", window, str(x), str(y), "click", "1")
        wait_for("the https link at the opener", lambda: os.path.exists(record) and links[2] in read(record).decode(),
                 60)
        shot = os.path.join(screens, "e2e-hostile-links-%d.png" % number)
        subprocess.run(["import", "-display", ctx.display.name, "-window", window, shot], capture_output=True,
                       timeout=60)
        opened = read(record).decode().splitlines()
        check(opened == [links[2]], "only the https link reaches the desktop, got %s" % opened)
        refused = ctx.log().count("Link not opened")
        check(refused == 2, "the two other clicks were refused in the log, found %d:\n%s" % (refused, ctx.log()))
        os.remove(record)
        process.terminate()
        ctx.finish(process, 60)
        print("hostile-links round %d: %s refused, %s opened; screenshot %s" % (number, links[:2], links[2], shot))


def two_user_environment(home):
    env = {key: value for key, value in os.environ.items()
           if not key.startswith(("XDG_", "QT_", "DISPLAY", "WAYLAND_", "TMPDIR", "HOME"))}
    # As on a desktop without TMPDIR: the temporary folder is the shared /tmp.
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), QT_QPA_PLATFORM="offscreen")
    return env


def case_two_users(ctx):
    if os.geteuid() != 0:
        raise Skip("running the launcher as two users needs root")
    for tool in ("setpriv", "useradd", "userdel"):
        if shutil.which(tool) is None:
            raise Skip("%s is not installed" % tool)
    # A refused port: each launcher stays up with its maintenance box.
    blocker = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    blocker.bind(("127.0.0.1", 0))
    # The test's own folders are private to root: the two users get a launcher folder and homes
    # in a folder of their own that they may enter.
    base = tempfile.mkdtemp(prefix="didorur-e2e-users-", dir="/tmp")
    os.chmod(base, 0o755)
    launcher = os.path.join(ctx.install_launcher_folder(os.path.join(base, "launcher")), "didorur-launcher")
    with open(os.path.join(base, "launcher", "launchersettings.ini"), "w") as f:
        f.write(SETTINGS.format(configuration="http://127.0.0.1:%d/launcher/veduzididod.json"
                                % blocker.getsockname()[1], downloads=1, publisher_key=ctx.public_key))
    users = []
    try:
        for tag in ("a", "b"):
            name = "didorur-e2e-%s%d" % (tag, os.getpid())
            home = os.path.join(base, "user-" + tag)
            os.makedirs(home)
            result = subprocess.run(["useradd", "--no-create-home", "--home-dir", home, "--shell", "/usr/sbin/nologin",
                                     "--user-group", name], capture_output=True, text=True, timeout=60)
            check(result.returncode == 0, "useradd failed: " + result.stderr)
            users.append(name)
            uid, gid = int(subprocess.check_output(["id", "-u", name])), int(subprocess.check_output(["id", "-g", name]))
            os.chown(home, uid, gid)
            ctx.two_users = getattr(ctx, "two_users", []) + [(name, uid, gid, home)]

        def start(user):
            name, uid, gid, home = user
            ctx.runs += 1
            output = open(os.path.join(ctx.work, "launcher-run-%d.out" % ctx.runs), "wb")
            process = subprocess.Popen(["setpriv", "--reuid=%d" % uid, "--regid=%d" % gid, "--init-groups",
                                        launcher], env=two_user_environment(home), cwd=home,
                                       stdout=output, stderr=subprocess.STDOUT)
            process.output_path = output.name
            ctx.processes.append(process)
            return process

        def log(user):
            try:
                return read(os.path.join(user[3], "data", "Vaderiz GmbH", "Didorur Online",
                                         "didorur-launcher.log")).decode("utf-8", "replace")
            except OSError:
                return ""

        firsts = [start(user) for user in ctx.two_users]
        for user, process in zip(ctx.two_users, firsts):
            wait_for("the first launcher of %s" % user[0], lambda: "Version:" in log(user) or
                     (process.poll() is not None and "ended"), 120)
            check(process.poll() is None, "the first launcher of %s runs; it ended with %s:\n%s"
                  % (user[0], process.returncode, ctx.output(process)))
        for user, first in zip(ctx.two_users, firsts):
            second = start(user)
            code = ctx.finish(second, 60)
            check(code == 0, "the second launcher of %s ends with 0, got %s:\n%s" % (user[0], code, ctx.output(second)))
            check("already running" in ctx.output(second), "the second launcher of %s finds its own first:\n%s"
                  % (user[0], ctx.output(second)))
        for user, first in zip(ctx.two_users, firsts):
            check(first.poll() is None, "the first launcher of %s still runs" % user[0])
        print("two-users: %s each run their own launcher; each second start found its own first"
              % " and ".join(u[0] for u in ctx.two_users))
        for process in firsts:
            process.kill()
            process.wait()
    finally:
        blocker.close()
        for process in ctx.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
        for name, uid, _, _ in getattr(ctx, "two_users", []):
            runtime = "/tmp/runtime-" + name
            ctx.release_lock_of_killed_launchers(runtime)
            shutil.rmtree(runtime, ignore_errors=True)
        for name in users:
            subprocess.run(["userdel", name], capture_output=True, timeout=60)
        shutil.rmtree(base, ignore_errors=True)


def case_high_dpi(ctx):
    """The window on a 2560 x 1600 screen of 192 dpi: scaled by two from the screen's density alone
    (no QT_SCALE_FACTOR reaches the launcher), not an 800-pixel window."""
    ctx.display = Display(ctx.work, screen="2560x1600x24", dpi=192)
    ctx.publish_everything()
    # An answered usage question: the screenshot shows the window alone.
    player = os.path.join(ctx.home, "config", "Vaderiz GmbH", "Didorur Online")
    os.makedirs(player, exist_ok=True)
    write(os.path.join(player, "playersettings.ini"), b"[Player]\nusageReporting=off\n")
    process = ctx.start("--show-ui")
    windows = wait_for("the main window", lambda: [w for w in ctx.display.visible_windows("^Didorur Online$")
                                                   if ctx.display.width(w) > 500] or
                       (process.poll() is not None and ["ended"]), 120)
    check(process.poll() is None, "the launcher shows its window:\n" + ctx.output(process))
    width, height = ctx.display.size(windows[0])
    check(width == 1600, "the window is 800 pixels wide at scale 2, got %d x %d" % (width, height))
    check(900 <= height <= 1200, "the window is 450 to 600 pixels high at scale 2, got %d x %d" % (width, height))
    shot = os.path.join(ctx.build, "screenshots", "e2e-high-dpi.png")
    os.makedirs(os.path.dirname(shot), exist_ok=True)
    subprocess.run(["import", "-display", ctx.display.name, "-window", windows[0], shot], capture_output=True,
                   timeout=60)
    process.terminate()
    ctx.finish(process, 60)
    print("high dpi: main window %d x %d on a 192-dpi screen; screenshot %s" % (width, height, shot))


CASES = {
    "first-launch": (case_first_launch, True),
    "fresh-start": (case_fresh_start, True),
    "second-start-raises": (case_second_start_raises, True),
    "up-to-date": (case_up_to_date, False),
    "self-update": (case_self_update, False),
    "second-instance": (case_second_instance, False),
    "resume": (case_resume, False),
    "kill-out-of-order": (case_kill_out_of_order, True),
    "unreachable": (case_unreachable, True),
    "tampered-configuration": (case_tampered_configuration, True),
    "mirror-failover": (case_mirror_failover, True),
    "hostile-links": (case_hostile_links, True),
    "two-users": (case_two_users, False),
    "high-dpi": (case_high_dpi, False),
}


def main():
    if len(sys.argv) != 6 or sys.argv[5] not in CASES:
        print(__doc__)
        return 2
    cmake, build, pkg, client, name = sys.argv[1:]
    case, needs_display = CASES[name]
    ctx = None
    try:
        ctx = Context(cmake, os.path.abspath(build), os.path.abspath(pkg), os.path.abspath(client), needs_display)
        case(ctx)
    except Skip as skip:
        print("SKIP: %s: %s" % (name, skip))
        return SKIP
    except Failure as failure:
        print("FAIL: %s: %s" % (name, failure))
        if ctx:
            for process in ctx.processes:
                print("--- output of launcher run %s:\n%s" % (" ".join(process.args[1:]), ctx.output(process)[-3000:]))
            print("--- launcher log (last run):\n" + ctx.log()[-6000:])
            print("--- server requests:\n" + "\n".join(ctx.server.requests()[-40:]) if ctx.server else "")
        return 1
    finally:
        if ctx:
            ctx.close()
    print("PASS: %s" % name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
