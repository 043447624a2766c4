#!/usr/bin/python3
"""Start-up time (exec to page loaded) and idle memory (PSS of the app and its
WebKit child processes, 5 s after load) of the companion, beside a minimal
WebKitGTK window that loads the same page. Prints figures; asserts nothing.

usage: bench/startup_memory.py [BUILD_DIR] [RUNS]
"""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
runs = int(sys.argv[2] if len(sys.argv) > 2 else "5")
programs = {
    "companion": os.path.join(build, "kestrow-companion"),
    "minimal window": os.path.join(build, "bench-minimal-window"),
}


def descendants(pid):
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        try:
            with open(f"/proc/{p}/task/{p}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return out


def pss_kib(pid):
    total = 0
    for p in descendants(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def one_run(binary, env, home):
    mark = os.path.join(home, "loaded")
    if os.path.exists(mark):
        os.unlink(mark)
    env = dict(env, KESTROW_LOAD_MARK=mark)
    t0 = time.time_ns()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not os.path.exists(mark) or os.path.getsize(mark) == 0:
        if time.monotonic() > deadline:
            proc.kill()
            raise SystemExit(f"{binary}: the page never loaded")
        time.sleep(0.002)
    with open(mark) as f:
        loaded = int(f.readline())
    time.sleep(5)
    pss = pss_kib(proc.pid)
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return (loaded - t0) / 1e6, pss / 1024


def main():
    home = tempfile.mkdtemp(prefix="kestrow-bench-")
    display = ":93"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    address = bus.stdout.readline().strip()
    time.sleep(0.5)
    data = os.path.join(home, ".local", "share", "com.kestrow.companion")
    os.makedirs(data)
    with open(os.path.join(data, "settings.json"), "w") as f:
        json.dump({"auto_start_daemon": False, "auto_launch_os": False}, f)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
               XDG_CONFIG_HOME=os.path.join(home, ".config"), DISPLAY=display, NO_AT_BRIDGE="1",
               DBUS_SESSION_BUS_ADDRESS=address, GDK_BACKEND="x11")
    results = {}
    try:
        for name, binary in programs.items():
            one_run(binary, env, home)  # warm the page cache
            samples = [one_run(binary, env, home) for _ in range(runs)]
            results[name] = (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples))
    finally:
        for p in (bus, xvfb):
            p.terminate()
        shutil.rmtree(home, ignore_errors=True)

    print(f"runs per program: {runs} (medians)")
    for name, (ms, mib) in results.items():
        print(f"{name:15s} exec-to-loaded {ms:8.1f} ms   idle PSS {mib:7.1f} MiB")
    c, m = results["companion"], results["minimal window"]
    print(f"ratio companion / minimal: start-up {c[0] / m[0]:.2f}   idle PSS {c[1] / m[1]:.2f}")


if __name__ == "__main__":
    main()
