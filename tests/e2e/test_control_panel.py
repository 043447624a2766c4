"""The control panel inside the real companion, with the substitute daemon
as the workspace's program on the real port 5279."""
import os
import signal
import subprocess
import unittest

import harness


class ControlPanelTest(unittest.TestCase):
    def setUp(self):
        self.desktop = harness.Desktop().__enter__()
        self.addCleanup(self.desktop.__exit__, None, None, None)
        self.desktop.write_settings(auto_start_daemon=False, auto_launch_os=False)
        self.desktop.install_substitute_daemon()
        self.addCleanup(self.cleanup_daemons)
        self.app = harness.Companion(self.desktop, automation=True)
        self.addCleanup(self.app.stop)
        self.driver = self.app.connect()
        self.foreign = None

    def cleanup_daemons(self):
        if self.foreign and self.foreign.poll() is None:
            self.foreign.kill()
            self.foreign.wait()
        for pid in harness.daemon_pids(self.desktop.home):
            try:
                os.killpg(pid, signal.SIGKILL)
            except OSError:
                pass
        harness.wait_for(lambda: not harness.port_answers(), 10, what="the port to be free")

    def text(self, element_id):
        return self.driver.text(f"#{element_id}")

    def wait_text(self, element_id, expected, timeout=20):
        harness.wait_for(lambda: self.text(element_id) == expected, timeout,
                         what=f"#{element_id} to read {expected!r} (it reads {self.text(element_id)!r})")

    def test_start_and_stop_from_the_buttons(self):
        self.wait_text("proc-status", "Stopped")
        self.assertEqual(self.text("rpc-status"), "Not reachable")

        self.driver.click("#btn-start")
        self.wait_text("proc-status", "Running")
        self.wait_text("rpc-status", "Reachable (127.0.0.1:5279)")
        self.wait_text("wallet-status", "Ready")
        self.assertEqual(self.text("spv-status"), "spv17.lbry.com:50001")
        self.assertIn("extension compatible", self.text("ext-compat"))
        self.assertTrue(self.text("bin-info").startswith("Binary: "))
        self.driver.screenshot("panel-running.png")
        self.assertEqual(len(harness.daemon_pids(self.desktop.home)), 1)

        self.driver.click("#btn-stop")
        self.wait_text("proc-status", "Stopped")
        self.wait_text("rpc-status", "Not reachable")
        self.driver.screenshot("panel-stopped.png")
        self.assertEqual(harness.daemon_pids(self.desktop.home), [])

    def test_a_foreign_daemon_brings_up_the_conflict_panel(self):
        self.foreign = subprocess.Popen(
            [os.path.join(harness.FIXTURES, "fake-lbrynet"), "start", "--api", "127.0.0.1:5279",
             "--data-dir", os.path.join(self.desktop.home, "foreign")],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=self.desktop.env())
        harness.wait_for(harness.port_answers, 10, what="the foreign daemon")
        self.driver.click("#btn-refresh")
        self.wait_text("proc-status", "External (not by us)")
        harness.wait_for(lambda: self.driver.execute(
            "return getComputedStyle(document.getElementById('daemon-conflict')).display") == "block", 10,
            what="the conflict panel")
        self.driver.screenshot("panel-conflict.png")

        # Force kill clears the port and the panel goes away.
        self.driver.click("#btn-force-kill")
        harness.wait_for(lambda: self.foreign.poll() is not None, 15, what="the foreign daemon to be killed")
        self.wait_text("proc-status", "Stopped")
        self.assertEqual(self.driver.execute(
            "return getComputedStyle(document.getElementById('daemon-conflict')).display"), "none")


if __name__ == "__main__":
    unittest.main()
