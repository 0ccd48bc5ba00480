#!/usr/bin/env python3
"""The PC speaker in a virtual PC whose speaker QEMU records.

The guest is Debian's own kernel (its evdev and pcspkr modules) and busybox,
fetched as Debian packages with apt-get download and unpacked with dpkg-deb,
nothing installed; the kernel is kept in a cache by its package's version.
In the guest the real tarvol runs on a pseudo-terminal under a helper
(pc_speaker_guest) that reads the speaker's events back with their times and
presses a key; QEMU records the speaker to a WAV file. Checked:

- without the driver: the one line that says so, and the usual fallback;
- as an ordinary user without the rule: the one line that says how to get it;
- with nothing chosen: the speaker stays silent;
- with TARVOL_AUDIO=speaker: song 1280's tones, one event per change of
  pitch at the driver's value, each change n x 165 tone periods after the
  one before (within 0.2 ms, by the kernel's own stamps on the events, on
  the clock the speaker's timer runs on); in the recording exactly those
  tones, every one after the first at the driver's divisor (within 300 ppm)
  and as long as it should be within the recorder's resolution; the key
  silences the speaker within the tone under way (the player looks at the
  keys once a tone), nothing sounds after it, and the terminal's modes come
  back as they were;
- killed while sounding (SIGKILL): the speaker falls silent all the same.

QEMU's recorder places a change of pitch in the sound only as its speaker
model next fills its buffer: measured, a tone's recorded length is up to
5 ms off, the same whatever the timer period and however busy the guest,
so the recording's lengths are held to 6 ms each, and so is their sum,
which only the two ends' errors reach: the inner tones' mean length is
exact within 6 / 28 = 0.21 ms. The events' lengths are held to 0.2 ms each.

Usage: pc_speaker_virtual_pc_test.py TARVOL GUEST_HELPER MELODRIFT WORK_FOLDER
Exit status 0 when every check holds, 77 (skipped, with one line) where QEMU
cannot run at all, 1 otherwise.
"""

import csv
import io
import lzma
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

CLOCK_HZ = 1193182
PERIOD_CYCLES = 2048
TONE_PERIODS = 165
RATE = 32000  # the recording's sample rate
CHANGES = 30  # the key comes in the 30th tone change
KEY_DELAY_MS = 150
PPM_LIMIT = 300
LENGTH_LIMIT_S = 0.0002
SHORTEST_TONE_EDGES = 16  # a tone of 165 periods has 330 and more; only the cut one may have fewer
RECORDED_LENGTH_LIMIT_S = 0.006  # QEMU's speaker model fills its buffer in steps
QEMU_LIMIT_S = 600  # the whole guest run, wall time, however loaded the host


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options)


def driver_value(divisor):
    """The SND_TONE value for a divisor: the highest value at which the driver
    (1193182 // value, 21..32766) sets that divisor, else the nearest."""
    def within(value):
        return min(max(value, 21), 32766)
    highest = within(CLOCK_HZ // divisor)
    if CLOCK_HZ // highest == divisor:
        return highest
    above = within(highest + 1)
    return above if abs(CLOCK_HZ // above - divisor) < abs(CLOCK_HZ // highest - divisor) else highest


def cache_folder(work):
    """The kernel's cache: XDG_CACHE_HOME's (or ~/.cache's) where it can be
    made, else one in the build tree."""
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    folder = os.path.join(base, "tarvol", "pc-speaker-virtual-pc")
    try:
        os.makedirs(folder, exist_ok=True)
        if os.access(folder, os.W_OK):
            return folder
    except OSError:
        pass
    folder = os.path.join(work, "cache")
    os.makedirs(folder, exist_ok=True)
    return folder


def kernel(work):
    """The uncompressed kernel and its two modules, from the package that
    linux-image-amd64 depends on, cached by that package's name and version."""
    depends = run(["apt-cache", "depends", "linux-image-amd64"]).stdout
    match = re.search(r"Depends: (linux-image-\S+)", depends)
    if not match:
        fail("apt-cache names no kernel package for linux-image-amd64")
    package = match.group(1)
    version = re.search(r"^Version: (\S+)", run(["apt-cache", "show", "--no-all-versions", package]).stdout,
                        re.M).group(1)
    folder = os.path.join(cache_folder(work), f"{package}_{version}")
    if os.path.isfile(os.path.join(folder, "vmlinux")):
        return folder, True
    with tempfile.TemporaryDirectory(dir=os.path.dirname(folder)) as temporary:
        run(["apt-get", "download", f"{package}={version}"], cwd=temporary)
        deb = [name for name in os.listdir(temporary) if name.endswith(".deb")][0]
        unpacked = os.path.join(temporary, "unpacked")
        run(["dpkg-deb", "-x", os.path.join(temporary, deb), unpacked])
        made = os.path.join(temporary, "made")
        os.makedirs(made)
        boot = os.path.join(unpacked, "boot")
        vmlinuz = [name for name in os.listdir(boot) if name.startswith("vmlinuz-")][0]
        # The xz payload inside the bzImage is the ELF kernel, which QEMU boots
        # through its PVH entry: twice as fast under emulation.
        image = open(os.path.join(boot, vmlinuz), "rb").read()
        start = image.find(b"\xfd7zXZ\x00")
        if start < 0:
            fail(f"{vmlinuz} holds no xz payload")
        elf = lzma.LZMADecompressor().decompress(image[start:])
        if not elf.startswith(b"\x7fELF"):
            fail(f"the payload of {vmlinuz} is no ELF kernel")
        with open(os.path.join(made, "vmlinux"), "wb") as out:
            out.write(elf)
        for module in ("evdev.ko", "pcspkr.ko"):
            found = [os.path.join(root, module) for root, _, files in os.walk(os.path.join(unpacked, "lib"))
                     if module in files]
            if not found:
                fail(f"{package} has no {module}")
            shutil.copy(found[0], made)
        try:
            os.rename(made, folder)
        except OSError:
            if not os.path.isfile(os.path.join(folder, "vmlinux")):  # another run made it meanwhile
                raise
    # The kernels of earlier versions go: the cache holds one (63 MB).
    for entry in os.listdir(os.path.dirname(folder)):
        if entry.startswith("linux-image-") and entry != os.path.basename(folder):
            shutil.rmtree(os.path.join(os.path.dirname(folder), entry), ignore_errors=True)
    return folder, False


def copy_with_libraries(program, root):
    """`program` into the guest's root at its own path's name, with the
    libraries ldd names and the loader, each at its own path."""
    target = os.path.join(root, os.path.basename(program))
    shutil.copy(program, target)
    listing = subprocess.run(["ldd", program], capture_output=True, text=True).stdout
    for path in re.findall(r"(/\S+) \(0x", listing):
        destination = os.path.join(root, path.lstrip("/"))
        os.makedirs(os.path.dirname(destination), exist_ok=True)
        shutil.copy(os.path.realpath(path), destination)
    return "/" + os.path.basename(program)


INIT = """#!/bin/sh
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t devpts devpts /dev/pts 2>/dev/null || { mkdir -p /dev/pts && mount -t devpts devpts /dev/pts; }
insmod /modules/evdev.ko
/guest absent 0 speaker 0 300 /tarvol
insmod /modules/pcspkr.ko
i=0
until grep -q "PC Speaker" /sys/class/input/event*/device/name 2>/dev/null; do
  i=$((i + 1)); [ $i -gt 100 ] && break; sleep 0.05
done
/guest denied 1000 speaker 0 300 /tarvol
/guest default 0 - 0 600 /tarvol
/guest play 0 speaker %(changes)d %(delay)d /tarvol
/guest killed 0 speaker 3 100 /tarvol kill
echo "guest finished"
poweroff -f
"""


def initramfs(work, tarvol, guest, modules):
    root = os.path.join(work, "root")
    shutil.rmtree(root, ignore_errors=True)
    for folder in ("bin", "proc", "sys", "dev", "modules", "tmp"):
        os.makedirs(os.path.join(root, folder))
    busybox = shutil.which("busybox", path="/bin:/usr/bin")
    if busybox is None:
        fail("busybox is not installed (busybox-static)")
    shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
    for applet in ("sh", "mount", "mkdir", "insmod", "grep", "sleep", "poweroff", "echo"):
        os.symlink("busybox", os.path.join(root, "bin", applet))
    for module in ("evdev.ko", "pcspkr.ko"):
        shutil.copy(os.path.join(modules, module), os.path.join(root, "modules"))
    copy_with_libraries(tarvol, root)
    shutil.move(os.path.join(root, os.path.basename(tarvol)), os.path.join(root, "tarvol"))
    copy_with_libraries(guest, root)
    shutil.move(os.path.join(root, os.path.basename(guest)), os.path.join(root, "guest"))
    with open(os.path.join(root, "init"), "w") as out:
        out.write(INIT % {"changes": CHANGES, "delay": KEY_DELAY_MS})
    os.chmod(os.path.join(root, "init"), 0o755)
    image = os.path.join(work, "initrd.cpio")
    names = subprocess.run(["find", "."], cwd=root, capture_output=True, text=True, check=True).stdout
    with open(image, "wb") as out:
        subprocess.run([busybox, "cpio", "-o", "-H", "newc"], cwd=root, input=names.encode(), stdout=out,
                       stderr=subprocess.DEVNULL, check=True)
    return image


def boot(work, modules, image):
    recording = os.path.join(work, "speaker.wav")
    serial = os.path.join(work, "serial.log")
    for stale in (recording, serial):
        if os.path.exists(stale):
            os.remove(stale)
    command = [
        "qemu-system-x86_64", "-machine", "pc,pcspk-audiodev=snd0", "-accel", "tcg",
        "-icount", "shift=4,sleep=off", "-m", "512", "-nodefaults", "-no-reboot", "-display", "none",
        "-monitor", "none", "-serial", "file:" + serial,
        "-audiodev", f"wav,id=snd0,path={recording},out.frequency={RATE},out.channels=1,out.format=u8,"
                     "timer-period=100",
        "-kernel", os.path.join(modules, "vmlinux"), "-initrd", image,
        "-append", "console=ttyS0 quiet loglevel=3 panic=-1",
    ]
    try:
        finished = subprocess.run(command, capture_output=True, text=True, timeout=QEMU_LIMIT_S)
    except subprocess.TimeoutExpired:
        fail(f"the virtual PC did not power off within {QEMU_LIMIT_S} s")
    log = open(serial, errors="replace").read() if os.path.exists(serial) else ""
    if finished.returncode != 0 or "guest finished" not in log:
        fail(f"the virtual PC ended with status {finished.returncode}: {finished.stderr.strip()}\n{log[-3000:]}")
    return log, open(recording, "rb").read()


def reports(log, label):
    facts = {"event": [], "key": [], "kill": [], "line": [], "exit": [], "terminal": [], "done": [],
             "timeout": []}
    for line in log.splitlines():
        line = line.rstrip("\r")
        if not line.startswith(label + " "):
            continue
        kind, _, rest = line[len(label) + 1:].partition(" ")
        facts.setdefault(kind, []).append(rest)
    if not facts["done"]:
        fail(f"the guest's {label} run did not finish")
    if facts["timeout"]:
        fail(f"the guest's {label} run timed out")
    return facts


def check_notice_run(log, label, wanted, forbidden=()):
    facts = reports(log, label)
    lines = [line for line in facts["line"] if line.startswith("tarvol: ")]
    speaker_lines = [line for line in lines if "speaker" in line.lower()]
    if len(speaker_lines) != 1 or not re.fullmatch(wanted, speaker_lines[0]):
        fail(f"{label}: wanted one line like {wanted!r}, got {lines}")
    for pattern in forbidden:
        if any(re.search(pattern, line) for line in lines):
            fail(f"{label}: unexpected line in {lines}")
    if facts["event"]:
        fail(f"{label}: the speaker sounded: {facts['event'][:5]}")
    if facts["exit"] != ["0"] or facts["terminal"] != ["SAME"]:
        fail(f"{label}: exit {facts['exit']}, terminal {facts['terminal']}")
    return speaker_lines[0]


def melody(melodrift, count):
    """Song 1280's first tone changes: (divisor, tones at it) as the speaker
    hears them, equal neighbours joined."""
    listing = run([melodrift, "tones", "--song", "1280", "--count", str(count), "--format", "csv"]).stdout
    changes = []
    for row in csv.DictReader(io.StringIO(listing)):
        if row.get("kind", "tone") != "tone":
            continue
        divisor = int(row["divisor"])
        if int(row["duration_ticks"]) != 5:
            fail(f"song 1280's tone {row} is not 5 ticks long")
        if changes and changes[-1][0] == divisor:
            changes[-1][1] += 1
        else:
            changes.append([divisor, 1])
    return changes


def edges(samples):
    """The recording's edges: (sample index, rising)."""
    found = []
    for i in range(1, len(samples)):
        if samples[i] != samples[i - 1]:
            found.append((i, samples[i] > samples[i - 1]))
    return found


def fit(points):
    """Least squares of index on k: (start, half-period, worst residual)."""
    n = len(points)
    mean_k = sum(k for k, _ in points) / n
    mean_x = sum(x for _, x in points) / n
    spread = sum((k - mean_k) ** 2 for k, _ in points)
    slope = sum((k - mean_k) * (x - mean_x) for k, x in points) / spread if spread else 0.0
    start = mean_x - slope * mean_k
    worst = max(abs(x - (start + slope * k)) for k, x in points)
    return start, slope, worst


def numbered(segment_edges):
    """Half-wave numbers for one tone's edges: the wave restarts low, so its
    rising edges end odd half-waves; a falling edge first is the restart itself."""
    points = []
    k = 0 if not segment_edges[0][1] else 1
    for index, _ in segment_edges:
        points.append((k, index))
        k += 1
    return points


def tones_in(recording):
    """The recording split into tones at the wave's restarts: for each, its
    start (samples, the fitted restart), its half-period (samples) and its edges."""
    data = recording.find(b"data")
    samples = recording[data + 8:]
    if set(samples) - {0, 255}:
        fail(f"the recording holds levels other than 0 and 255: {sorted(set(samples))[:8]}")
    found = edges(samples)
    if len(found) < 100:
        fail(f"the recording holds {len(found)} edges")
    # An edge that the tone's fit does not predict within 1.5 samples ends
    # the tone; the restart is then put where the fits on either side are
    # best (a restart near the old wave's phase shows only a few edges
    # later), and the next tone is followed from there.
    refined = [0]
    i = refined[-1] + 4
    while i < len(found):
        segment = numbered(found[refined[-1]:i])
        start, half, _ = fit(segment)
        if abs(found[i][0] - (start + half * (segment[-1][0] + 1))) <= 1.5:
            i += 1
            continue
        best = None
        for candidate in range(max(refined[-1] + 4, i - 8), i + 1):
            right_end = min(len(found), candidate + 40)
            if right_end - candidate < 2:
                continue
            left = fit(numbered(found[refined[-1]:candidate]))[2]
            right = fit(numbered(found[candidate:right_end]))[2]
            if best is None or max(left, right) < best[0]:
                best = (max(left, right), candidate)
        refined.append(best[1] if best else i)
        i = refined[-1] + 4
    refined.append(len(found))
    # A piece too short to be a tone (a restart found twice, a few edges of
    # either tone between) joins the tone after it, whose restart is then
    # looked for again over the piece.
    j = 1
    while j < len(refined) - 2:
        if refined[j + 1] - refined[j] >= SHORTEST_TONE_EDGES:
            j += 1
            continue
        low, high = max(refined[j - 1] + 4, refined[j] - 8), refined[j + 1] + 8
        del refined[j]
        best = None
        for candidate in range(low, min(high, refined[j] - 4) + 1):
            left = fit(numbered(found[refined[j - 1]:candidate]))[2]
            right = fit(numbered(found[candidate:refined[j]]))[2]
            if best is None or max(left, right) < best[0]:
                best = (max(left, right), candidate)
        # A restart that would leave a short piece again is no restart.
        if best and min(best[1] - refined[j - 1], refined[j] - best[1]) >= SHORTEST_TONE_EDGES:
            refined.insert(j, best[1])
    tones = []
    for a, b in zip(refined, refined[1:]):
        start, half, worst = fit(numbered(found[a:b]))
        tones.append({"start": start, "half": half, "worst": worst, "edges": b - a})
    return tones, len(samples)


def main():
    tarvol, guest, melodrift, work = sys.argv[1:5]
    # The guest's files are made here: its ordinary user must reach the
    # program and its libraries whatever umask the shell gave this test.
    os.umask(0o022)
    if shutil.which("qemu-system-x86_64") is None:
        print("SKIP: qemu-system-x86_64 is not installed (scripts/install-deps installs qemu-system-x86)")
        sys.exit(77)
    accelerators = subprocess.run(["qemu-system-x86_64", "-accel", "help"], capture_output=True, text=True).stdout
    if "tcg" not in accelerators:
        print("SKIP: this qemu-system-x86_64 has no TCG emulation")
        sys.exit(77)
    os.makedirs(work, exist_ok=True)
    began = time.monotonic()
    modules, cached = kernel(work)
    prepared = time.monotonic()
    image = initramfs(work, tarvol, guest, modules)
    log, recording = boot(work, modules, image)
    booted = time.monotonic()

    check_notice_run(log, "absent", r"tarvol: no PC speaker: the pcspkr driver is not loaded")
    check_notice_run(log, "denied",
                     r"tarvol: the PC speaker \(/dev/input/event\d+\) is not open to you: the tarvol package's udev "
                     r"rule gives it to the user at the desk, from the next login or once the driver is loaded again "
                     r"\(sudo modprobe -r pcspkr; sudo modprobe pcspkr\)")
    default = reports(log, "default")
    # Nothing else changes: the other lines are those of a run that asked for nothing.
    usual = [line for line in default["line"] if line.startswith("tarvol: ")]
    for label in ("absent", "denied"):
        others = [line for line in reports(log, label)["line"]
                  if line.startswith("tarvol: ") and "speaker" not in line.lower()]
        if others != usual:
            fail(f"{label}: besides the speaker's line {others}, not {usual}")
    if default["event"] or default["exit"] != ["0"] or default["terminal"] != ["SAME"]:
        fail(f"with nothing chosen: events {default['event'][:5]}, exit {default['exit']}, "
             f"terminal {default['terminal']}")

    play = reports(log, "play")
    if play["exit"] != ["0"] or play["terminal"] != ["SAME"]:
        fail(f"play: exit {play['exit']}, terminal {play['terminal']}, lines {play['line'][-5:]}")
    events = [tuple(int(x) for x in event.split()) for event in play["event"]]
    key = int(play["key"][0])
    changes = melody(melodrift, 200)
    # The node is opened silent.
    while events and events[0][1] == 0:
        events.pop(0)
    sounding = [(at, value) for at, value in events if value != 0]
    first_silence = next((i for i, (at, value) in enumerate(events) if value == 0), len(events))
    # One event per change of pitch, each the driver's value for the tone's
    # divisor, until the key; then silence, and nothing sounds again.
    if first_silence != len(sounding) or len(sounding) < CHANGES:
        fail(f"play: the events are not {CHANGES} or more changes and then silence: {events[:40]}")
    for n, (at, value) in enumerate(sounding):
        if value != driver_value(changes[n][0]):
            fail(f"play: change {n + 1} wrote {value}, not {driver_value(changes[n][0])} "
                 f"(divisor {changes[n][0]})")
    event_errors = []
    for n in range(len(sounding) - 1):
        wanted = changes[n][1] * TONE_PERIODS * PERIOD_CYCLES / CLOCK_HZ
        event_errors.append((sounding[n + 1][0] - sounding[n][0]) / 1e9 - wanted)
    worst_event = max(abs(e) for e in event_errors)
    if worst_event > LENGTH_LIMIT_S:
        fail(f"play: a change came {worst_event * 1e3:.3f} ms off its tone-period time")
    silenced = events[first_silence][0]
    if not 0 <= silenced - key <= (TONE_PERIODS * PERIOD_CYCLES / CLOCK_HZ + 0.005) * 1e9:
        fail(f"play: the key came at {key}, the speaker fell silent at {silenced}")

    # Killed while sounding: the node's silencer shuts the gate.
    killed = reports(log, "killed")
    killed_events = [tuple(int(x) for x in event.split()) for event in killed["event"]]
    while killed_events and killed_events[0][1] == 0:
        killed_events.pop(0)
    killed_at = int(killed["kill"][0])
    after = [(at, value) for at, value in killed_events if at >= killed_at]
    if killed["exit"] != ["137"] or not after or after[0][1] != 0 or any(value for _, value in after):
        fail(f"killed: exit {killed['exit']}, events after the kill at {killed_at}: {after}")
    killed_tones = [value for at, value in killed_events if value != 0 and at < killed_at]
    silenced_after_kill = (after[0][0] - killed_at) / 1e6
    if silenced_after_kill > 100:
        fail(f"killed: the speaker fell silent {silenced_after_kill:.1f} ms after the kill")

    tones, _ = tones_in(recording)
    if len(tones) != len(sounding) + len(killed_tones):
        fail(f"the recording holds {len(tones)} tones, the speaker was given {len(sounding)} and "
             f"{len(killed_tones)}: {[round(RATE / (2 * t['half']), 1) for t in tones]}")
    tones = tones[:len(sounding)]
    ppm = []
    lengths = []
    for n, tone in enumerate(tones):
        driver_divisor = CLOCK_HZ // driver_value(changes[n][0])
        wanted_hz = CLOCK_HZ / driver_divisor
        heard_hz = RATE / (2 * tone["half"])
        if 0 < n:
            ppm.append((heard_hz / wanted_hz - 1) * 1e6)
            # Where neighbouring divisors lie further apart than twice the
            # recorder's error, the tone is heard nearest its own.
            nearest = min((driver_divisor - 1, driver_divisor, driver_divisor + 1),
                          key=lambda d: abs(heard_hz - CLOCK_HZ / d))
            if 1e6 / driver_divisor > 2 * PPM_LIMIT and nearest != driver_divisor:
                fail(f"tone {n + 1} sounded at divisor {nearest}, not {driver_divisor}")
        if 0 < n < len(tones) - 1:
            wanted = changes[n][1] * TONE_PERIODS * PERIOD_CYCLES / CLOCK_HZ
            lengths.append((tones[n + 1]["start"] - tone["start"]) / RATE - wanted)
    worst_ppm = max(ppm, key=abs)
    worst_length = max(lengths, key=abs)
    # The recorder's error does not build up: over all the inner tones it is
    # that of the two ends alone, so their mean length comes out exact.
    span_error = sum(lengths)
    mean_error = span_error / len(lengths)
    print(f"kernel {os.path.basename(modules)} ({'cached' if cached else 'fetched'}, {prepared - began:.1f} s); "
          f"virtual PC {booted - prepared:.1f} s wall")
    print(f"{len(tones)} tones recorded, {len(lengths)} inner lengths: worst pitch {worst_ppm:+.0f} ppm, "
          f"worst recorded length {worst_length * 1e3:+.3f} ms, all {span_error * 1e3:+.3f} ms together "
          f"({mean_error * 1e3:+.3f} ms a tone); {len(event_errors)} changes, worst time "
          f"{worst_event * 1e3:.3f} ms; silent {(silenced - key) / 1e6:.1f} ms after the key, "
          f"{silenced_after_kill:.1f} ms after a kill")
    if abs(worst_ppm) > PPM_LIMIT:
        fail(f"a tone sounded {worst_ppm:+.0f} ppm off the driver's divisor: {ppm}")
    if abs(worst_length) > RECORDED_LENGTH_LIMIT_S:
        fail(f"a recorded tone lasted {worst_length * 1e3:+.3f} ms off its length: {lengths}")
    if abs(span_error) > RECORDED_LENGTH_LIMIT_S:
        fail(f"the inner tones lasted {span_error * 1e3:+.3f} ms off their length together")
    print("ok")


if __name__ == "__main__":
    main()
