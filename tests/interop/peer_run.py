#!/usr/bin/env python3
"""Starts, stops and calls the interop peers for the CTest fixtures.

  peer_run.py start --dir D --id ID [--names] -- PROGRAM ARGS...
      Picks a free loopback port, starts the program in the background
      (its output in D/ID.log) and waits until it serves: a server writes
      its IOR to {ior_file}; with --names the program is a naming service
      and serves once its port accepts (D/ID.ior then holds its corbaloc).
      In ARGS, {port}, {ior_file} and {dir} are replaced.  A server that
      dies before it serves (say its port was taken meanwhile) is started
      again on another port, a few times.
  peer_run.py stop --dir D --id ID
      Stops it: SIGTERM, then SIGKILL if it has not ended within seconds.
      Fails when its log holds a sanitizer's report, when it had ended
      before being stopped other than with status 0, or when it ended
      with a non-zero status or by a signal other than the stop's.
  peer_run.py watch --dir D --id ID -- PROGRAM ARGS...
      (Used by start.)  Runs the program as its child and keeps its exit
      status for stop: the server outlives start, so only a parent of
      its own can learn how it ended.
  peer_run.py bind --dir D --names ID --name NAME --ref ID
      Binds NAME in the naming service to the IOR of the server (nameclt).
  peer_run.py run --dir D [--timeout S] -- PROGRAM ARGS...
      Runs a client with {ior:ID}, {port:ID} and {dir} replaced in ARGS;
      its exit status is ours (124 when it ran out of time).

Every wait has a deadline, so no test hangs.
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import sys
import time

START_DEADLINE = 30.0
STOP_DEADLINE = 5.0
ATTEMPTS = 4


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1.0):
            return True
    except OSError:
        return False


def path(d, ident, ext):
    return os.path.join(d, "%s.%s" % (ident, ext))


def env():
    e = dict(os.environ)
    # A configuration file of the machine must not change the peers.
    e.setdefault("OMNIORB_CONFIG", os.devnull)
    return e


def read(d, ident, ext):
    try:
        with open(path(d, ident, ext)) as f:
            return f.read().strip()
    except OSError:
        sys.exit("peer_run: %s of '%s' is missing (did its fixture start?)" % (ext, ident))


def pid_alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except OSError:
        return False


def stop_pid(pid):
    """SIGTERM, then SIGKILL after the deadline; True when SIGKILL was sent."""
    try:
        os.kill(pid, signal.SIGTERM)
    except OSError:
        return False
    deadline = time.monotonic() + STOP_DEADLINE
    while time.monotonic() < deadline:
        if not pid_alive(pid):
            return False
        time.sleep(0.05)
    try:
        os.kill(pid, signal.SIGKILL)
    except OSError:
        return False
    return True


def reap(proc):
    """Collects a child that has ended; True when it has."""
    return proc.poll() is not None


def describe(status):
    """An exit status as Popen gives it (a negative number: the signal)."""
    if status < 0:
        try:
            return "signal %s" % signal.Signals(-status).name
        except ValueError:
            return "signal %d" % -status
    return "exit status %d" % status


def watch(a):
    """Runs the server and writes its exit status to D/ID.status."""
    child = subprocess.Popen(a.command, stdin=subprocess.DEVNULL, env=env())
    write_file(path(a.dir, a.id, "child"), "%d\n" % child.pid)
    # A stop meant for the server may reach the watcher first (a stop of
    # the whole group): it must still learn how the server ended.
    signal.signal(signal.SIGTERM, signal.SIG_IGN)
    status = child.wait()
    write_file(path(a.dir, a.id, "status"), "%d\n" % status)
    return 0


def write_file(name, text):
    """Writes whole or not at all: a reader never sees half of it."""
    tmp = name + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.replace(tmp, name)


def read_int(name):
    try:
        with open(name) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def start(a):
    os.makedirs(a.dir, exist_ok=True)
    old = path(a.dir, a.id, "pid")
    if os.path.exists(old):  # a server left by an interrupted run
        try:
            stop_pid(int(open(old).read()))
        except ValueError:
            pass
        os.unlink(old)
    ior_file = path(a.dir, a.id, "ior")
    log = path(a.dir, a.id, "log")
    child, status = path(a.dir, a.id, "child"), path(a.dir, a.id, "status")
    for attempt in range(ATTEMPTS):
        port = free_port()
        for stale in (ior_file, child, status):
            if os.path.exists(stale):
                os.unlink(stale)
        argv = [x.format(port=port, ior_file=ior_file, dir=a.dir) for x in a.command]
        with open(log, "a" if attempt else "w") as out:
            out.write("# %s\n" % " ".join(argv))
            out.flush()
            # The watcher runs the server and outlives this process with it.
            watcher = [sys.executable, "-B", os.path.abspath(__file__), "watch", "--dir", a.dir,
                       "--id", a.id, "--"] + argv
            proc = subprocess.Popen(watcher, stdin=subprocess.DEVNULL, stdout=out,
                                    stderr=subprocess.STDOUT, start_new_session=True, env=env())
        deadline = time.monotonic() + START_DEADLINE
        ready = False
        while time.monotonic() < deadline and not reap(proc):
            if a.names:
                ready = accepts(port)
            else:
                ready = os.path.exists(ior_file)
            if ready:
                break
            time.sleep(0.05)
        # The server's pid, once the watcher has started it.
        server = None
        while ready and server is None and time.monotonic() < deadline and not reap(proc):
            server = read_int(child)
            if server is None:
                time.sleep(0.01)
        ready = ready and server is not None
        if ready:
            if a.names:
                with open(ior_file, "w") as f:
                    f.write("corbaloc::127.0.0.1:%d/NameService\n" % port)
            with open(path(a.dir, a.id, "port"), "w") as f:
                f.write("%d\n" % port)
            with open(old, "w") as f:
                f.write("%d\n" % server)
            print("%s serves on port %d (pid %d)" % (a.id, port, server))
            return 0
        if not reap(proc):
            # The watcher leads the group of the server.
            os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()
            sys.stderr.write("peer_run: %s did not serve within %.0f s\n" % (a.id, START_DEADLINE))
            break
        sys.stderr.write("peer_run: %s ended with status %s before serving (attempt %d)\n"
                         % (a.id, proc.returncode, attempt + 1))
    with open(log) as f:
        sys.stderr.write(f.read()[-4000:])
    return 1


# What the sanitizers write when they find a fault (a leak at exit too).
SANITIZER_REPORT = re.compile(r"ERROR: (Address|Leak)Sanitizer|WARNING: ThreadSanitizer|runtime error:")


def ending(status, killed):
    """Why the server's end fails the test, or None."""
    if status is None:
        return "its exit status is unknown (its watcher is gone)"
    stopped = (0, -signal.SIGTERM) + ((-signal.SIGKILL,) if killed else ())
    if status not in stopped:
        return "it ended with %s" % describe(status)
    return None


def stop(a):
    p = path(a.dir, a.id, "pid")
    if not os.path.exists(p):
        return 0
    status_file = path(a.dir, a.id, "status")
    # Ended before the stop: only a clean exit is as planned.
    before = read_int(status_file)
    killed = False
    pid = read_int(p)
    if before is None and pid is not None:
        killed = stop_pid(pid)
    os.unlink(p)
    status = before
    deadline = time.monotonic() + STOP_DEADLINE
    while status is None and time.monotonic() < deadline:
        time.sleep(0.02)
        status = read_int(status_file)
    failed = False
    if before is not None and before != 0:
        sys.stderr.write("peer_run: %s had ended before it was stopped, with %s\n"
                         % (a.id, describe(before)))
        failed = True
    else:
        why = ending(status, killed)
        if why:
            sys.stderr.write("peer_run: %s: %s\n" % (a.id, why))
            failed = True
    if killed:
        sys.stderr.write("peer_run: %s did not end within %.0f s of SIGTERM: killed\n"
                         % (a.id, STOP_DEADLINE))
    # The server's faults also show in its log.
    try:
        with open(path(a.dir, a.id, "log"), errors="replace") as f:
            text = f.read()
    except OSError:
        text = ""
    m = SANITIZER_REPORT.search(text)
    if m:
        sys.stderr.write("peer_run: %s reported a fault:\n%s\n" % (a.id, text[m.start():][:6000]))
        failed = True
    if failed:
        sys.stderr.write(text[-4000:])
    return 1 if failed else 0


def substitute(d, x):
    def one(m):
        kind, ident = m.group(1), m.group(2)
        return read(d, ident, kind)
    return re.sub(r"\{(ior|port):([A-Za-z0-9_.-]+)\}", one, x).replace("{dir}", d)


def run(a):
    argv = [substitute(a.dir, x) for x in a.command]
    proc = subprocess.Popen(argv, start_new_session=True, env=env())
    try:
        return proc.wait(timeout=a.timeout)
    except subprocess.TimeoutExpired:
        sys.stderr.write("peer_run: %s ran out of time (%.0f s)\n" % (argv[0], a.timeout))
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
        return 124


def bind(a):
    ns = read(a.dir, a.names, "ior")
    ior = read(a.dir, a.ref, "ior")
    argv = ["nameclt", "-ior", ns, "-advanced", "rebind", a.name, ior]
    try:
        return subprocess.run(argv, timeout=30, env=env()).returncode
    except subprocess.TimeoutExpired:
        sys.stderr.write("peer_run: nameclt ran out of time\n")
        return 124


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="what", required=True)
    s = sub.add_parser("start")
    s.add_argument("--dir", required=True)
    s.add_argument("--id", required=True)
    s.add_argument("--names", action="store_true")
    s.add_argument("command", nargs=argparse.REMAINDER)
    t = sub.add_parser("stop")
    t.add_argument("--dir", required=True)
    t.add_argument("--id", required=True)
    w = sub.add_parser("watch")
    w.add_argument("--dir", required=True)
    w.add_argument("--id", required=True)
    w.add_argument("command", nargs=argparse.REMAINDER)
    b = sub.add_parser("bind")
    b.add_argument("--dir", required=True)
    b.add_argument("--names", required=True)
    b.add_argument("--name", required=True)
    b.add_argument("--ref", required=True)
    r = sub.add_parser("run")
    r.add_argument("--dir", required=True)
    r.add_argument("--timeout", type=float, default=120.0)
    r.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args()
    if hasattr(a, "command"):
        if a.command and a.command[0] == "--":
            a.command = a.command[1:]
        if not a.command:
            p.error("a program is needed")
    return {"start": start, "stop": stop, "watch": watch, "bind": bind, "run": run}[a.what](a)


if __name__ == "__main__":
    sys.exit(main())
