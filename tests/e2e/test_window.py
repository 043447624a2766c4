"""The real companion in a real window under Xvfb, driven through WebKitWebDriver."""
import http.server
import os
import threading
import unittest

import harness


class RecordingServer(http.server.ThreadingHTTPServer):
    def __init__(self):
        self.requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(h):
                self.requests.append(h.path)
                h.send_response(200)
                h.end_headers()
                h.wfile.write(b"<html><body>foreign</body></html>")

            def log_message(h, *a):
                pass

        super().__init__(("127.0.0.1", 0), Handler)
        threading.Thread(target=self.serve_forever, daemon=True).start()


class FirstRunWindowTest(unittest.TestCase):
    def test_first_run_opens_the_manifest_window_lays_out_the_workspace_and_quits_with_zero(self):
        with harness.Desktop() as desktop, harness.Companion(desktop, automation=True) as app:
            wid = harness.find_window(desktop)
            geo = harness.window_geometry(desktop, wid)
            self.assertEqual((geo["Width"], geo["Height"]), ("880", "620"))
            # Centred on the 1280 x 1024 screen.
            self.assertEqual(int(geo["Absolute upper-left X"]), (1280 - 880) // 2)
            self.assertEqual(int(geo["Absolute upper-left Y"]), (1024 - 620) // 2)

            driver = app.connect()
            self.assertEqual(driver.execute("return document.title"), "Kestrow Companion")
            harness.screenshot(desktop, "window-first-run.png")

            self.assertTrue(os.path.isdir(desktop.data_dir))
            self.assertTrue(os.path.isdir(os.path.join(desktop.data_dir, "lbrynet-data")))
            self.assertTrue(os.path.isdir(os.path.join(desktop.data_dir, "logs")))
            self.assertFalse(os.path.exists(os.path.join(desktop.data_dir, "settings.json")))

            # The answer to quit_app may never arrive: the process is gone first.
            try:
                driver.invoke("quit_app", timeout=5)
            except Exception:
                pass
            self.assertEqual(app.wait(10), 0)
            self.assertFalse(os.path.exists(os.path.join(desktop.data_dir, "settings.json")))


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = harness.Desktop().__enter__()
        cls.desktop.write_settings(auto_start_daemon=False, auto_launch_os=False)
        cls.app = harness.Companion(cls.desktop, automation=True)
        cls.driver = cls.app.connect()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        cls.desktop.__exit__(None, None, None)

    def test_results_and_rejections_travel_as_values_and_plain_texts(self):
        d = self.driver
        self.assertEqual(d.invoke("get_settings"),
                         {"ok": {"auto_start_daemon": False, "auto_launch_os": False, "allow_kestrow_extension": True}})
        self.assertEqual(d.invoke("reveal_path", {"path": "/nonexistent/kestrow-e2e"}), {"ok": None})
        cases = [
            ("no_such_command", None, ["no_such_command"]),
            ("Get_Status", None, ["Get_Status"]),
            ("open_folder", None, ["open_folder", "which"]),
            ("open_folder", {"which": 5}, ["open_folder", "which"]),
            ("save_settings", {"settings": {"auto_start_daemon": True}}, ["save_settings", "settings"]),
        ]
        for name, args, words in cases:
            with self.subTest(name=name, args=args):
                r = d.invoke(name, args)
                self.assertIn("err", r)
                for w in words:
                    self.assertIn(w, r["err"])
        # Nothing was saved by the rejected call.
        self.assertFalse(os.path.exists(os.path.join(self.desktop.data_dir, "settings.json.tmp")))
        self.assertEqual(d.invoke("get_settings")["ok"]["auto_start_daemon"], False)

    def test_malformed_messages_are_rejected_with_a_clear_text(self):
        for message in ("42", "'get_status'", "{}", "{cmd: 7}", "{cmd: 'get_status', args: 3}"):
            with self.subTest(message=message):
                r = self.driver.execute_async(
                    "const done = arguments[0];"
                    f"window.webkit.messageHandlers.kestrowBridge.postMessage({message})"
                    ".then(v => done(v), e => done({thrown: String(e)}));")
                self.assertIn("err", r)
                self.assertIn("malformed", r["err"])

    def test_page_files_are_served_with_types_and_a_missing_file_is_a_404(self):
        r = self.driver.execute_async(
            "const done = arguments[0];"
            "Promise.all(['/main.js', '/styles.css', '/assets/logo.png', '/nope.html'].map(p => fetch(p)"
            ".then(r => [p, r.status, r.headers.get('content-type')]))).then(done, e => done(String(e)));")
        got = {p: (status, ctype) for p, status, ctype in r}
        self.assertEqual(got["/main.js"][0], 200)
        self.assertTrue(got["/main.js"][1].startswith("text/javascript"))
        self.assertTrue(got["/styles.css"][1].startswith("text/css"))
        self.assertEqual(got["/assets/logo.png"], (200, "image/png"))
        self.assertEqual(got["/nope.html"][0], 404)

    def test_a_page_of_another_origin_is_never_loaded(self):
        server = RecordingServer()
        try:
            try:
                self.driver.navigate(f"http://127.0.0.1:{server.server_address[1]}/evil", timeout=10)
            except Exception:
                pass  # the navigation is refused; how the driver words that does not matter
            self.assertEqual(self.driver.url(), "kestrow://localhost/index.html")
            self.assertEqual(server.requests, [])
            # The bridge still answers the application's own page.
            self.assertIn("ok", self.driver.invoke("get_settings"))
        finally:
            server.shutdown()


if __name__ == "__main__":
    unittest.main()
