#!/usr/bin/env python3
"""Resident memory and GUI-thread CPU of a long headless session.

Starts the program in command-line mode on a pseudo-terminal in a temporary
HOME, answers N commands one after the other (as a station does) and prints
the resident memory before and after, and the share of one core the GUI
thread (the main thread) used during the last tenth of the commands and
while the line is idle afterwards.

    bench/headless_session.py build/release/bin/varno_cal [commands]
"""
import os
import pty
import shutil
import subprocess
import sys
import tempfile
import termios
import time
import tty

COMMANDS = ("VersionCALSERVER", "KeLoGetParam_i32;0;CMD_BUFFER_BLOCK_SIZE")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def thread_cpu_s(pid, tid):
    with open(f"/proc/{pid}/task/{tid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    # utime and stime are the 14th and 15th fields of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def ask(master, line):
    os.write(master, (line + "\r").encode())
    reply = b""
    while not reply.endswith(b"\r"):
        chunk = os.read(master, 4096)
        if not chunk:
            raise RuntimeError("line closed")
        reply += chunk
    return reply


def main():
    binary = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    home = tempfile.mkdtemp(prefix="varno_cal_bench_")
    master, slave = pty.openpty()
    tty.setraw(slave, termios.TCSANOW)
    name = os.ttyname(slave)
    env = dict(os.environ, HOME=home)
    env.pop("DISPLAY", None)
    env.pop("QT_QPA_PLATFORM", None)
    app = subprocess.Popen([binary, "-c", "-s", "1", "-p", name], env=env, cwd=home,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        ready = b""
        while b"Close Appi with Ctrl-C" not in ready:
            ready += app.stdout.read1(4096)
        ask(master, COMMANDS[0])
        time.sleep(1)
        start_rss = rss_kib(app.pid)
        tail_from = count - count // 10
        for i in range(count):
            if i == tail_from:
                tail_cpu, tail_wall = thread_cpu_s(app.pid, app.pid), time.monotonic()
            ask(master, COMMANDS[i % len(COMMANDS)])
        busy = (thread_cpu_s(app.pid, app.pid) - tail_cpu) / (time.monotonic() - tail_wall)
        time.sleep(1)
        idle_cpu, idle_wall = thread_cpu_s(app.pid, app.pid), time.monotonic()
        time.sleep(5)
        idle = (thread_cpu_s(app.pid, app.pid) - idle_cpu) / (time.monotonic() - idle_wall)
        end_rss = rss_kib(app.pid)
        print(f"commands: {count}")
        print(f"resident memory: {start_rss / 1024:.1f} MiB at start, "
              f"{end_rss / 1024:.1f} MiB after, "
              f"{(end_rss - start_rss) * 1024 / count:.0f} bytes per command")
        print(f"GUI thread: {busy * 100:.0f}% of a core during the last {count // 10} commands, "
              f"{idle * 100:.0f}% on the idle line afterwards")
    finally:
        app.send_signal(2)
        app.wait(timeout=20)
        os.close(master)
        os.close(slave)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
