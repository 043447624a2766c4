"""Runs the real companion in a real X display for end-to-end tests.

Each test gets its own Xvfb display, session bus and throwaway home, so
nothing touches the developer's desktop, settings or daemon data.
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

BIN = os.environ.get("KESTROW_COMPANION_BIN", "")
SOURCE_DIR = os.environ.get("KESTROW_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
FIXTURES = os.path.join(SOURCE_DIR, "tests", "fixtures")
ARTIFACTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "artifacts")
# Slow CI machines stretch every wait by this factor.
TIMEOUT_FACTOR = float(os.environ.get("KESTROW_TIMEOUT_FACTOR", "1"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(predicate, timeout, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout * TIMEOUT_FACTOR
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


class Desktop:
    """An Xvfb display, a session bus and a temporary home."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="kestrow-e2e-home-")
        self.display = None
        self.xvfb = None
        self.bus = None
        self.bus_address = None

    def __enter__(self):
        for n in range(90, 200):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                self.display = f":{n}"
                break
        self.xvfb = subprocess.Popen(
            ["Xvfb", self.display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(f"/tmp/.X11-unix/X{self.display[1:]}"), 10, what="Xvfb")
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=self.env(bus=False))
        self.bus_address = self.bus.stdout.readline().strip()
        self.bus.stdout.close()
        return self

    def env(self, bus=True, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("XDG_", "DBUS_", "WAYLAND"))}
        env.update({
            "HOME": self.home,
            "XDG_DATA_HOME": os.path.join(self.home, ".local", "share"),
            "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
            "DISPLAY": self.display or "",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            # Whatever a test does, the real release is never fetched: every
            # HTTPS request goes to a closed local port.
            "https_proxy": "http://127.0.0.1:9",
            "HTTPS_PROXY": "http://127.0.0.1:9",
        })
        for k in ("no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY"):
            env.pop(k, None)
        if bus and self.bus_address:
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus_address
        env.update(extra)
        return env

    def write_settings(self, **values):
        os.makedirs(self.data_dir, exist_ok=True)
        with open(os.path.join(self.data_dir, "settings.json"), "w") as f:
            json.dump(values, f)

    def install_substitute_daemon(self):
        """The substitute daemon as the workspace's program, so nothing is downloaded."""
        program = os.path.join(self.data_dir, "lbrynet-bin", "lbrynet")
        os.makedirs(os.path.dirname(program), exist_ok=True)
        shutil.copy(os.path.join(FIXTURES, "fake-lbrynet"), program)
        os.chmod(program, 0o755)
        return program

    @property
    def data_dir(self):
        return os.path.join(self.home, ".local", "share", "com.kestrow.companion")

    def __exit__(self, *exc):
        for p in (self.bus, self.xvfb):
            if p and p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(self.home, ignore_errors=True)


def xdotool(desktop, *args, check=True):
    r = subprocess.run(["xdotool", *args], env=desktop.env(), capture_output=True, text=True)
    if check and r.returncode != 0:
        return None
    return r.stdout.strip()


def find_window(desktop, title="Kestrow Companion", timeout=20):
    def look():
        out = xdotool(desktop, "search", "--onlyvisible", "--name", f"^{title}$")
        return out.split()[0] if out else None
    return wait_for(look, timeout, interval=0.1, what=f"window {title!r}")


def window_geometry(desktop, wid):
    out = subprocess.run(["xwininfo", "-id", wid], env=desktop.env(), capture_output=True, text=True).stdout
    geo = {}
    for line in out.splitlines():
        line = line.strip()
        for key in ("Width", "Height", "Absolute upper-left X", "Absolute upper-left Y", "Map State"):
            if line.startswith(key + ":"):
                geo[key] = line.split(":", 1)[1].strip()
    return geo


def screenshot(desktop, name):
    os.makedirs(ARTIFACTS, exist_ok=True)
    path = os.path.join(ARTIFACTS, name)
    subprocess.run(["import", "-window", "root", path], env=desktop.env(), capture_output=True)
    return path


def stop(proc, timeout=5):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


class Companion:
    """The real companion as our own child (so its exit status is ours to
    read), optionally open to WebKitWebDriver through the inspector server."""

    def __init__(self, desktop, automation=False, **env):
        self.desktop = desktop
        self.inspector_port = free_port() if automation else None
        extra = dict(env)
        if automation:
            extra["KESTROW_COMPANION_AUTOMATION"] = "1"
            extra["WEBKIT_INSPECTOR_SERVER"] = f"127.0.0.1:{self.inspector_port}"
        os.makedirs(ARTIFACTS, exist_ok=True)
        # The companion's own messages (and the toolkit's) are kept for a
        # failing test to show; a pipe nobody reads could block it.
        self.log_path = os.path.join(ARTIFACTS, f"companion-{os.getpid()}-{time.monotonic_ns()}.log")
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen([BIN], env=desktop.env(**extra), stdout=self.log, stderr=subprocess.STDOUT)
        self.driver = None

    def connect(self):
        """A WebDriver session on the running companion."""
        wait_for(lambda: _port_open(self.inspector_port), 20, what="the companion's inspector server")
        self.driver = WebDriver(self.desktop, target=f"127.0.0.1:{self.inspector_port}")
        self.driver.start_session()
        wait_for(lambda: self.driver.execute("return document.readyState") == "complete", 20, what="page load")
        return self.driver

    def wait(self, timeout=10):
        return self.proc.wait(timeout * TIMEOUT_FACTOR)

    def stop(self):
        if self.driver:
            self.driver.close()
        stop(self.proc)
        self.log.close()

    def output(self):
        with open(self.log_path) as f:
            return f.read()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def _port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.2):
            return True
    except OSError:
        return False


class WebDriver:
    """A minimal W3C WebDriver client for WebKitWebDriver."""

    def __init__(self, desktop, target=None):
        self.desktop = desktop
        self.port = free_port()
        args = ["WebKitWebDriver", f"--port={self.port}"]
        if target:
            args.append(f"--target={target}")
        self.proc = subprocess.Popen(args, env=desktop.env(KESTROW_COMPANION_AUTOMATION="1"),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.session = None
        wait_for(lambda: _port_open(self.port), 10, what="WebKitWebDriver")

    def request(self, method, path, body=None, timeout=60):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout * TIMEOUT_FACTOR) as r:
                return json.loads(r.read() or b"null")
        except urllib.error.HTTPError as e:
            raise AssertionError(f"WebDriver {method} {path}: {e.code} {e.read()[:500]!r}")

    def start_session(self):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": BIN, "args": []}}}}
        # Without automation allowed, session creation hangs: bound it.
        r = self.request("POST", "/session", caps, timeout=60)
        self.session = r["value"]["sessionId"]
        return self.session

    def url(self):
        return self.request("GET", f"/session/{self.session}/url")["value"]

    def navigate(self, url, timeout=10):
        return self.request("POST", f"/session/{self.session}/url", {"url": url}, timeout=timeout)

    def execute_async(self, script, *args, timeout=60):
        r = self.request("POST", f"/session/{self.session}/execute/async",
                         {"script": script, "args": list(args)}, timeout=timeout)
        return r["value"]

    def execute(self, script, *args):
        r = self.request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})
        return r["value"]

    def invoke(self, name, args=None, timeout=60):
        """Calls the bridge; returns {"ok": value} or {"err": text}."""
        return self.execute_async(
            "const [name, args, done] = arguments;"
            "window.__companion.invoke(name, args === null ? undefined : args)"
            ".then(v => done({ok: v}), e => done({err: String(e)}));",
            name, args, timeout=timeout)

    def find(self, css):
        r = self.request("POST", f"/session/{self.session}/element", {"using": "css selector", "value": css})
        return next(iter(r["value"].values()))

    def click(self, css):
        self.request("POST", f"/session/{self.session}/element/{self.find(css)}/click", {})

    def text(self, css):
        return self.execute("return document.querySelector(arguments[0]).textContent", css)

    def screenshot(self, name):
        import base64
        r = self.request("GET", f"/session/{self.session}/screenshot")
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name)
        with open(path, "wb") as f:
            f.write(base64.b64decode(r["value"]))
        return path

    def close(self):
        if self.session:
            try:
                self.request("DELETE", f"/session/{self.session}", timeout=10)
            except Exception:
                pass
            self.session = None
        stop(self.proc)


PROGRAM_NEEDLE = os.path.join("lbrynet-bin", "lbrynet")


def daemon_pids(home):
    """Processes started from the workspace program under this home."""
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmd = f.read().decode(errors="replace")
        except OSError:
            continue
        if home in cmd and PROGRAM_NEEDLE in cmd:
            pids.append(int(pid))
    return pids


def port_answers():
    """Whether anything answers the daemon API with a 2xx status."""
    req = urllib.request.Request("http://127.0.0.1:5279/", data=b'{"method":"status","params":{}}',
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=1) as r:
            return 200 <= r.status < 300
    except Exception:
        return False
