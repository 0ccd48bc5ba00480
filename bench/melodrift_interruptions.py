#!/usr/bin/env python3
"""Interrupts melodrift renders at random moments and counts what is left.

Usage: melodrift_interruptions.py MELODRIFT [MOMENTS] [JOBS]

For every signal whose default action ends a process (but SIGKILL, and
SIGXFSZ, which a render ignores) and every kind of file, MOMENTS renders of
ten hours each (default 50) are sent the signal at a random moment within
their first half second; then prints, per signal, the renders that left a
file beside their target or changed it. Then SIGKILL: what one killed
10-hour WAV render leaves on the disk 0.3 s after it began to write, and whether the next
render of the same file removes it.
"""

import concurrent.futures
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time

NAMES = ["SIGHUP", "SIGINT", "SIGQUIT", "SIGILL", "SIGTRAP", "SIGABRT", "SIGBUS", "SIGFPE", "SIGUSR1", "SIGSEGV",
         "SIGUSR2", "SIGPIPE", "SIGALRM", "SIGTERM", "SIGSTKFLT", "SIGXCPU", "SIGVTALRM", "SIGPROF", "SIGIO",
         "SIGPWR", "SIGSYS"]
SIGNALS = [getattr(signal, name) for name in NAMES] + list(range(signal.SIGRTMIN, signal.SIGRTMAX + 1))
KINDS = ["wav", "rf64", "flac", "ogg", "opus", "mp3", "mid"]


def defaults():
    signal.pthread_sigmask(signal.SIG_SETMASK, [])
    for number in SIGNALS:
        signal.signal(number, signal.SIG_DFL)
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def interrupted(melodrift, number, kind, moment):
    with tempfile.TemporaryDirectory(prefix="melodrift-interrupted-") as folder:
        target = os.path.join(folder, "song." + kind)
        with open(target, "w") as old:
            old.write("an older file")
        # Song 3 plays on without an error; a MIDI file of 100 hours takes
        # about a second to build, the sound of 10 hours much longer.
        seconds = "360000" if kind == "mid" else "36000"
        process = subprocess.Popen([melodrift, "render", "--song", "3", "--seconds", seconds, "-o", target],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=defaults)
        time.sleep(moment)
        process.send_signal(number)
        process.wait(timeout=120)
        with open(target, "rb") as kept:
            changed = kept.read() != b"an older file"
        left = sorted(os.listdir(folder)) != ["song." + kind]
        return number, kind, left, changed, process.returncode == -number


def main():
    melodrift = os.path.abspath(sys.argv[1])
    moments = int(sys.argv[2]) if len(sys.argv) > 2 else 50  # 0: only the SIGKILL measure
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else 6
    random.seed(27)
    runs = [(number, kind, random.uniform(0, 0.5)) for number in SIGNALS for kind in KINDS for _ in range(moments)]
    left = {number: 0 for number in SIGNALS}
    changed = {number: 0 for number in SIGNALS}
    other_status = 0
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for number, kind, was_left, was_changed, by_signal in pool.map(lambda run: interrupted(melodrift, *run),
                                                                        runs):
            left[number] += was_left
            changed[number] += was_changed
            other_status += not by_signal
    if runs:
        print(f"{len(runs)} renders: {len(SIGNALS)} signals x {len(KINDS)} kinds x {moments} moments")
    for number in SIGNALS if runs else []:
        name = signal.Signals(number).name if number in signal.Signals._value2member_map_ else f"SIG{number}"
        print(f"  {name:10} left a file: {left[number]:4}  changed the target: {changed[number]:4}")
    if runs:
        print(f"  total left: {sum(left.values())}, changed: {sum(changed.values())}, "
              f"ended otherwise than by the signal: {other_status}")
    with tempfile.TemporaryDirectory(prefix="melodrift-killed-") as folder:
        target = os.path.join(folder, "song.wav")
        process = subprocess.Popen([melodrift, "render", "--seconds", "36000", "-o", target],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        while not any(os.stat(os.path.join(folder, name)).st_size > 0 for name in os.listdir(folder)):
            time.sleep(0.001)
        time.sleep(0.3)
        process.kill()
        process.wait()
        for name in os.listdir(folder):
            status = os.stat(os.path.join(folder, name))
            print(f"SIGKILL after 0.3 s of a 10 h WAV: {name}: size {status.st_size} bytes, "
                  f"on the disk {status.st_blocks * 512} bytes")
        # The next render removes what was last written before it started,
        # to the system's clock tick (10 ms): it starts a tick later.
        time.sleep(0.05)
        subprocess.run([melodrift, "render", "--seconds", "1", "-o", target], check=True)
        print(f"after the next render of the same file: {sorted(os.listdir(folder))}")


if __name__ == "__main__":
    main()
