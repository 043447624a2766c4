"""The real tray over D-Bus: a stand-in StatusNotifierWatcher receives the
companion's item, and the test reads and clicks its exported menu."""
import json
import os
import queue
import signal
import subprocess
import sys
import threading
import time
import unittest

from gi.repository import Gio, GLib

import harness

INDICATOR_LIBS = ("/usr/lib/x86_64-linux-gnu/libayatana-appindicator3.so.1",)


def lines_of(proc):
    q = queue.Queue()

    def pump():
        for line in proc.stdout:
            q.put(line)
    threading.Thread(target=pump, daemon=True).start()
    return q


class TrayTest(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop().__enter__()
        self.addCleanup(self.desktop.__exit__, None, None, None)
        self.desktop.write_settings(auto_start_daemon=False, auto_launch_os=False)
        self.desktop.install_substitute_daemon()
        self.addCleanup(self.kill_daemons)

        self.watcher = subprocess.Popen([sys.executable, os.path.join(os.path.dirname(__file__), "sni_watcher.py")],
                                        env=self.desktop.env(), stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.watcher.stdout.close)
        self.addCleanup(harness.stop, self.watcher)
        self.events = lines_of(self.watcher)
        self.assertEqual(json.loads(self.events.get(timeout=10)), {"ready": True})
        self.bus = Gio.DBusConnection.new_for_address_sync(
            self.desktop.bus_address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
            None, None)
        self.addCleanup(self.bus.close_sync, None)

    def kill_daemons(self):
        for pid in harness.daemon_pids(self.desktop.home):
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass
        harness.wait_for(lambda: not harness.port_answers(), 10, what="the port to be free")

    def call(self, name, path, iface, method, args, reply):
        return self.bus.call_sync(name, path, iface, method, args, GLib.VariantType(reply),
                                  Gio.DBusCallFlags.NONE, 5000, None).unpack()

    def item(self):
        reg = json.loads(self.events.get(timeout=20))
        props = self.call(reg["bus_name"], reg["path"], "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]
        return reg["bus_name"], props

    def menu_rows(self, bus_name, menu_path):
        _, (root_id, _, children) = self.call(bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                              GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        rows = []
        for child in children:
            cid, props, _ = child
            rows.append((cid, props.get("type", "standard"), props.get("label"), props.get("enabled", True)))
        return rows

    def click(self, bus_name, menu_path, item_id):
        self.call(bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)), "()")

    def test_menu_starts_stops_shows_and_quits(self):
        app = harness.Companion(self.desktop)
        self.addCleanup(app.stop)
        harness.find_window(self.desktop)
        bus_name, props = self.item()
        self.assertEqual(props["Title"], "Kestrow Companion")
        self.assertEqual(props["Status"], "Active")
        menu = props["Menu"]
        rows = self.menu_rows(bus_name, menu)
        self.assertEqual([(kind, label) for _, kind, label, _ in rows], [
            ("standard", "Show Kestrow Companion"), ("standard", "Start Daemon"), ("standard", "Stop Daemon"),
            ("separator", None), ("standard", "Quit")])
        self.assertTrue(all(enabled for _, _, _, enabled in rows))
        ids = {label: cid for cid, _, label, _ in rows}

        # Twice in quick succession: one daemon.
        self.click(bus_name, menu, ids["Start Daemon"])
        self.click(bus_name, menu, ids["Start Daemon"])
        harness.wait_for(harness.port_answers, 20, what="the daemon's API")
        harness.wait_for(lambda: len(harness.daemon_pids(self.desktop.home)) == 1, 5, what="exactly one daemon")

        time.sleep(2)  # the second start has had its turn at the lock by now
        self.assertEqual(len(harness.daemon_pids(self.desktop.home)), 1)

        self.click(bus_name, menu, ids["Stop Daemon"])
        harness.wait_for(lambda: not harness.daemon_pids(self.desktop.home), 10, what="the daemon to stop")

        # A hidden window comes back.
        wid = harness.find_window(self.desktop)
        harness.xdotool(self.desktop, "windowunmap", "--sync", wid)
        self.assertEqual(harness.window_geometry(self.desktop, wid)["Map State"], "IsUnMapped")
        self.click(bus_name, menu, ids["Show Kestrow Companion"])
        harness.wait_for(lambda: harness.window_geometry(self.desktop, wid).get("Map State") == "IsViewable", 10,
                         what="the window to be shown again")
        self.assertEqual(self.menu_rows(bus_name, menu), rows, "the menu never changes")

        # Quit leaves a running daemon alive.
        self.click(bus_name, menu, ids["Start Daemon"])
        harness.wait_for(harness.port_answers, 20, what="the daemon's API")
        try:
            self.click(bus_name, menu, ids["Quit"])
        except GLib.GError:
            pass  # the companion may be gone before it answers the click
        self.assertEqual(app.wait(10), 0)
        self.assertTrue(harness.port_answers())
        self.assertEqual(len(harness.daemon_pids(self.desktop.home)), 1)

    def test_without_an_indicator_library_start_up_fails_with_a_clear_message(self):
        binds = " && ".join(f"mount --bind /dev/null {lib}" for lib in
                            {os.path.realpath(lib) for lib in INDICATOR_LIBS})
        r = subprocess.run(["unshare", "-m", "sh", "-c", f"{binds} && exec \"$0\"", harness.BIN],
                           env=self.desktop.env(), capture_output=True, text=True, timeout=60)
        self.assertNotEqual(r.returncode, 0)
        self.assertIn("tray", r.stderr)
        self.assertIn("AppIndicator", r.stderr)


if __name__ == "__main__":
    unittest.main()
