"""The interop fixture itself: stop fails when its server crashed, or
ended other than as the stop asked, and says how it ended."""

import os
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
PEER_RUN = os.path.join(HERE, "peer_run.py")

# A stand-in server: writes its "IOR", then acts as its behaviour says.
SERVER = r"""
import os, signal, sys, time
ior_file, how = sys.argv[1], sys.argv[2]
if how == "exit3":
    signal.signal(signal.SIGTERM, lambda *_: os._exit(3))
elif how == "clean":
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
elif how == "abort":
    signal.signal(signal.SIGTERM, lambda *_: os.abort())
open(ior_file, "w").write("IOR:00\n")
if how in ("crash", "done"):
    time.sleep(0.3)  # start has seen it serve
    if how == "crash":
        os.kill(os.getpid(), signal.SIGSEGV)
    sys.exit(0)
while True:
    time.sleep(1)
"""


class StopReportsHowTheServerEnded(unittest.TestCase):
    def run_peer(self, *args):
        return subprocess.run([sys.executable, "-B", PEER_RUN] + list(args),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=60)

    def test_cases(self):
        cases = [
            # behaviour, stop's status, what its message names
            ("clean", 0, None),      # exits 0 on SIGTERM
            ("default", 0, None),    # SIGTERM's own action ends it
            ("done", 0, None),       # ended by itself, cleanly
            ("exit3", 1, "exit status 3"),
            ("abort", 1, "signal SIGABRT"),
            ("crash", 1, "had ended before it was stopped, with signal SIGSEGV"),
        ]
        with tempfile.TemporaryDirectory() as d:
            script = os.path.join(d, "server.py")
            with open(script, "w") as f:
                f.write(SERVER)
            for how, want, says in cases:
                with self.subTest(how=how):
                    r = self.run_peer("start", "--dir", d, "--id", how, "--", sys.executable,
                                      script, "{ior_file}", how)
                    self.assertEqual(0, r.returncode, r.stderr)
                    if how in ("crash", "done"):
                        # Let it end before the stop.
                        status = os.path.join(d, how + ".status")
                        deadline = time.monotonic() + 10
                        while not os.path.exists(status) and time.monotonic() < deadline:
                            time.sleep(0.02)
                    r = self.run_peer("stop", "--dir", d, "--id", how)
                    self.assertEqual(want, r.returncode, r.stderr)
                    if says:
                        self.assertIn("peer_run: %s" % how, r.stderr)
                        self.assertIn(says, r.stderr)


if __name__ == "__main__":
    unittest.main()
