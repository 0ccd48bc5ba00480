"""melodrift end to end: the built command, read back by standard readers.

Usage: melodrift_end_to_end_test.py MELODRIFT [unittest arguments]

Sound files are read with Python's wave module, tables with its csv and json
modules, pictures with Pillow and an XML parser. Signals are real ones sent
to the running command; write errors come from /dev/full, a closed standard
output and a file-size limit.
"""

import csv
import fcntl
import io
import json
import os
import pty
import struct
import termios
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import wave
import xml.etree.ElementTree as ElementTree

from PIL import Image

MELODRIFT = None
WAIT_SECONDS = 60  # the longest any one wait here may take


def run(*arguments, stdout=subprocess.PIPE, **options):
    return subprocess.run([MELODRIFT, *arguments], stdout=stdout, stderr=subprocess.PIPE, timeout=WAIT_SECONDS,
                          **options)


def wait_for(condition, what):
    deadline = time.monotonic() + WAIT_SECONDS
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.005)


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="melodrift-test-")
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def assertOnlyFiles(self, *names):
        self.assertEqual(sorted(os.listdir(self.folder.name)), sorted(names))


class RenderFiles(Folder):
    def test_a_complete_render_replaces_the_target(self):
        target = self.path("song.wav")
        with open(target, "w") as old:
            old.write("an older file")
        result = run("render", "--song", "42", "--seconds", "2", "-o", target)
        self.assertEqual(result.returncode, 0, result.stderr)
        with wave.open(target) as sound:
            self.assertEqual((sound.getnchannels(), sound.getsampwidth(), sound.getframerate()), (1, 2, 48000))
            self.assertEqual(sound.getnframes(), 96000)
        self.assertOnlyFiles("song.wav")

    def test_an_ending_signal_mid_render_leaves_the_target_as_it_was(self):
        cases = [
            (signal.SIGINT, "song.wav", "7200"),
            (signal.SIGTERM, "song.wav", "7200"),
            (signal.SIGHUP, "song.flac", "36000"),
            (signal.SIGINT, "song.flac", "36000"),
        ]
        for number, name, seconds in cases:
            with self.subTest(signal=number.name, file=name):
                target = self.path(name)
                with open(target, "w") as old:
                    old.write("an older file")
                # The shell or the harness may have left the signal ignored:
                # the command is started with its default disposition.
                process = subprocess.Popen(
                    [MELODRIFT, "render", "--seconds", seconds, "-o", target],
                    stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                    preexec_fn=lambda: signal.signal(number, signal.SIG_DFL))

                def writing():
                    for entry in os.listdir(self.folder.name):
                        if entry.startswith("." + name) and os.stat(self.path(entry)).st_size > 0:
                            return True
                    self.assertIsNone(process.poll(), "the render ended before the signal")
                    return False

                wait_for(writing, "the render to write its temporary file")
                process.send_signal(number)
                _, errors = process.communicate(timeout=WAIT_SECONDS)
                self.assertEqual(process.returncode, -number, errors)
                with open(target) as kept:
                    self.assertEqual(kept.read(), "an older file")
                self.assertOnlyFiles(name)
                os.remove(target)

    def test_a_write_error_is_one_line_and_leaves_the_target_as_it_was(self):
        # A file-size limit as a shell's ulimit sets it: SIGXFSZ at its
        # default (the process would die by it), or ignored.
        def limited(action):
            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))
                signal.signal(signal.SIGXFSZ, action)
            return limit

        for name, action in [(name, action) for name in ["song.wav", "song.flac", "song.ogg", "song.mp3"]
                             for action in [signal.SIG_DFL, signal.SIG_IGN]]:
            with self.subTest(file=name, sigxfsz=action):
                target = self.path(name)
                with open(target, "w") as old:
                    old.write("an older file")
                result = run("render", "--seconds", "600", "-o", target, preexec_fn=limited(action),
                             restore_signals=False)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr.decode(), f"melodrift: cannot write {target}: File too large\n")
                with open(target) as kept:
                    self.assertEqual(kept.read(), "an older file")
                self.assertOnlyFiles(name)
                os.remove(target)
        for kind in ["wav", "flac"]:
            with self.subTest(device="/dev/full", kind=kind):
                result = run("render", "--seconds", "5", "-o", "/dev/full", "--type", kind)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.decode().startswith("melodrift: cannot write /dev/full: "))
                self.assertEqual(result.stderr.decode().count("\n"), 1)
            with self.subTest(device="full standard output", kind=kind):
                with open("/dev/full", "wb") as full:
                    result = run("render", "--seconds", "5", "-o", "-", "--type", kind, stdout=full)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.decode().startswith("melodrift: cannot write standard output: "))

    def test_the_kind_comes_from_the_name_or_the_type(self):
        magic = {"wav": b"RIFF", "rf64": b"RF64", "flac": b"fLaC", "ogg": b"OggS", "opus": b"OggS"}
        for name in ["a.wav", "a.WAV", "a.rf64", "a.flac", "a.ogg", "a.oga", "a.opus", "a.mp3"]:
            with self.subTest(file=name):
                target = self.path(name)
                result = run("render", "--tones", "8", "-o", target)
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(target, "rb") as sound:
                    head = sound.read(4096)
                kind = name.lower().split(".")[1].replace("oga", "ogg")
                if kind == "mp3":
                    self.assertTrue(head.startswith(b"ID3") or head[0] == 0xFF, head[:4])
                else:
                    self.assertEqual(head[:4], magic[kind])
                if kind == "opus":
                    self.assertIn(b"OpusHead", head)
                if kind == "ogg":
                    self.assertIn(b"vorbis", head)
        result = run("render", "--tones", "8", "-o", self.path("noending"), "--type", "flac")
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("noending"), "rb") as sound:
            self.assertEqual(sound.read(4), b"fLaC")

    def test_rates_keep_the_length_in_seconds(self):
        for rate in [44100, 48000, 96000]:
            with self.subTest(rate=rate):
                target = self.path(f"r{rate}.wav")
                result = run("render", "--seconds", "1.5", "--rate", str(rate), "-o", target)
                self.assertEqual(result.returncode, 0, result.stderr)
                with wave.open(target) as sound:
                    self.assertEqual(sound.getframerate(), rate)
                    self.assertEqual(sound.getnframes(), rate * 3 // 2)

    def test_standard_output_streams_a_wav_that_a_reader_takes(self):
        result = run("render", "--song", "42", "--seconds", "3", "-o", "-", "--type", "wav")
        self.assertEqual(result.returncode, 0, result.stderr)
        with wave.open(io.BytesIO(result.stdout)) as sound:
            self.assertEqual(sound.getframerate(), 48000)
            self.assertEqual(sound.getnframes(), 144000)
            self.assertEqual(len(sound.readframes(144000)), 2 * 144000)
        # The same samples as the file.
        target = self.path("song.wav")
        self.assertEqual(run("render", "--song", "42", "--seconds", "3", "-o", target).returncode, 0)
        with open(target, "rb") as sound:
            self.assertEqual(sound.read(), result.stdout)
        flac = run("render", "--seconds", "3", "-o", "-", "--type", "flac")
        self.assertEqual(flac.returncode, 0, flac.stderr)
        self.assertEqual(flac.stdout[:4], b"fLaC")


class ProgressBar(Folder):
    def test_on_a_terminal_it_fits_the_width_and_tells_the_time_left(self):
        for columns in [50, 120]:
            with self.subTest(columns=columns):
                status, shown = on_terminal(["render", "--seconds", "1800", "-o", self.path("a.flac")], columns,
                                            stdout_too=False)
                self.assertEqual(status, 0)
                lines = [line.replace(b"\x1b[K", b"").decode() for line in shown.split(b"\r")]
                bars = [line for line in lines if line.startswith("rendering [")]
                self.assertTrue(bars, shown[:200])
                self.assertTrue(all(len(line) < columns for line in bars), bars[:3])
                self.assertTrue(any(line.endswith(" left") for line in bars), bars[:3])
                # Nothing but bars, and the line cleared at the end.
                self.assertTrue(all(line in bars or line == "" for line in lines), lines[:3])


class TonesOutput(unittest.TestCase):
    def test_json_is_one_document_and_jsonl_one_object_a_line(self):
        for song, count, error in [("13116", "100", {"number": 5, "message": "Illegal function call", "tone": 29,
                                                     "frequency_hz": 35}),
                                   ("7750", "10000", {"number": 6, "message": "Overflow", "tone": 6131}),
                                   ("42", "300", None)]:
            with self.subTest(song=song):
                result = run("tones", "--song", song, "--count", count, "--format", "json")
                self.assertEqual(result.returncode, 0, result.stderr)
                document = json.loads(result.stdout)
                self.assertEqual(document["song"], int(song))
                self.assertEqual(document["error"], error)
                tones = document["tones"]
                self.assertEqual([tone["tone"] for tone in tones],
                                 list(range(1, (error["tone"] if error else int(count) + 1))))
                lines = run("tones", "--song", song, "--count", count, "--format", "jsonl").stdout
                objects = [json.loads(line) for line in lines.decode().splitlines()]
                if error:
                    last = objects.pop()
                    self.assertEqual(last, {"error" if key == "number" else key: value for key, value in error.items()})
                self.assertEqual(objects, tones)

    def test_every_csv_row_has_the_header_columns(self):
        result = run("tones", "--song", "13116", "--count", "100", "--format", "csv")
        rows = list(csv.reader(io.StringIO(result.stdout.decode())))
        header = rows[0]
        self.assertEqual(header, ["kind", "tone", "frequency_hz", "divisor", "duration_ticks", "pitch_bits",
                                  "error", "message"])
        self.assertTrue(all(len(row) == len(header) for row in rows))
        records = list(csv.DictReader(io.StringIO(result.stdout.decode())))
        self.assertEqual([r["kind"] for r in records], ["tone"] * 28 + ["error"])
        self.assertEqual((records[-1]["tone"], records[-1]["error"], records[-1]["message"]),
                         ("29", "5", "Illegal function call"))

    def test_write_errors_exit_1_with_a_message(self):
        with open("/dev/full", "wb") as full:
            result = run("tones", "--count", "100000", stdout=full)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "melodrift: cannot write the tones: No space left on device\n")
        closed = subprocess.run(f'exec "{MELODRIFT}" tones >&-', shell=True, capture_output=True,
                                timeout=WAIT_SECONDS)
        self.assertEqual(closed.returncode, 1)
        self.assertEqual(closed.stderr.decode(), "melodrift: cannot write the tones: Bad file descriptor\n")


def tones_summary(song, count):
    """What `tones` says of a song, in the terms of a scan row."""
    result = run("tones", "--song", str(song), "--count", str(count), "--format", "csv")
    records = list(csv.DictReader(io.StringIO(result.stdout.decode())))
    played = [r for r in records if r["kind"] == "tone"]
    errors = [r for r in records if r["kind"] == "error"]
    frequencies = [int(r["frequency_hz"]) for r in records if r["frequency_hz"]]
    return {
        "song": str(song), "tones": str(len(played)),
        "lowest_hz": str(min(frequencies)) if frequencies else "",
        "highest_hz": str(max(frequencies)) if frequencies else "",
        "error": errors[0]["error"] if errors else "", "message": errors[0]["message"] if errors else "",
        "error_tone": errors[0]["tone"] if errors else "",
    }


class Scan(unittest.TestCase):
    SONGS = [13116, 7750, 1280, 42, 0, -1, -32768, 32767, 23]

    def test_rows_are_what_tones_says(self):
        for song in self.SONGS:
            with self.subTest(song=song):
                result = run("scan", "--from", str(song), "--to", str(song), "--tones", "10000", "--format", "csv")
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = list(csv.DictReader(io.StringIO(result.stdout.decode())))
                self.assertEqual(rows, [tones_summary(song, 10000)])
        ends = {row["song"]: (row["error"], row["error_tone"]) for row in csv.DictReader(io.StringIO(
            run("scan", "--from", "7750", "--to", "13116", "--tones", "10000", "--format", "csv").stdout.decode()))}
        self.assertEqual(ends["13116"], ("5", "29"))
        self.assertEqual(ends["7750"], ("6", "6131"))
        self.assertEqual(len(ends), 13116 - 7750 + 1)

    def test_jsonl_rows_in_song_order_on_any_number_of_threads(self):
        outputs = [run("scan", "--from", "-40", "--to", "40", "--tones", "3000", "--format", "jsonl",
                       "--jobs", jobs).stdout for jobs in ["1", "7"]]
        self.assertEqual(outputs[0], outputs[1])
        rows = [json.loads(line) for line in outputs[0].decode().splitlines()]
        self.assertEqual([row["song"] for row in rows], list(range(-40, 41)))
        for row in rows:
            self.assertLessEqual(row["lowest_hz"], row["highest_hz"])
            self.assertTrue(row["error"] is None or row["error"]["tone"] == row["tones"] + 1)


class Plot(Folder):
    def test_a_picture_a_reader_opens(self):
        png = self.path("song.png")
        result = run("plot", "--song", "13116", "-o", png)
        self.assertEqual(result.returncode, 0, result.stderr)
        with Image.open(png) as picture:
            picture.load()
            self.assertEqual(picture.format, "PNG")
            self.assertGreaterEqual(picture.size[0], 900)
            # The error tone in red, somewhere.
            colours = {colour for _, colour in picture.convert("RGB").getcolors(1 << 20)}
            self.assertTrue(any(r > 200 and g < 60 and b < 60 for r, g, b in colours))
        svg = self.path("song.svg")
        self.assertEqual(run("plot", "--song", "42", "--tones", "100", "-o", svg).returncode, 0)
        root = ElementTree.parse(svg).getroot()
        self.assertEqual(root.tag, "{http://www.w3.org/2000/svg}svg")
        self.assertOnlyFiles("song.png", "song.svg")

    def test_a_picture_that_cannot_be_written_is_reported(self):
        result = run("plot", "-o", "/nonexistent-folder/song.png")
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.decode().startswith("melodrift: cannot write /nonexistent-folder/song.png: "))


def run_as_nobody(*arguments):
    """Runs melodrift as an ordinary user when the tests run as root, from a
    copy that user can reach: the build may stand in root's own home."""
    if os.geteuid() != 0:
        return run(*arguments)

    def drop():
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)
    with tempfile.TemporaryDirectory(prefix="melodrift-program-") as folder:
        os.chmod(folder, 0o755)
        program = os.path.join(folder, "melodrift")
        shutil.copy2(MELODRIFT, program)
        return subprocess.run([program, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=WAIT_SECONDS, preexec_fn=drop)


class Targets(Folder):
    """What -o names: a file replaced with its mode kept, a link written
    through, a stream (pipe, FIFO, /dev/stdout) written in order."""

    def test_a_replaced_file_keeps_its_mode_and_an_unwritable_one_is_refused(self):
        # Each part in a folder of its own: what one part leaves cannot
        # break the next.
        for command, name in [(["render", "--seconds", "1"], "song.wav"), (["plot", "--tones", "8"], "song.png")]:
            for mode in [0o600, 0o640, 0o755, 0o444]:
                with self.subTest(command=command[0], mode=oct(mode)), \
                        tempfile.TemporaryDirectory(prefix="melodrift-mode-") as folder:
                    target = os.path.join(folder, name)
                    with open(target, "w") as old:
                        old.write("an older file")
                    os.chmod(target, mode)
                    result = run(*command, "-o", target)
                    # Root may write any file, as the shell lets it; anyone
                    # else is refused a file without write permission.
                    if os.geteuid() == 0 or mode & 0o200:
                        self.assertEqual(result.returncode, 0, result.stderr)
                        self.assertNotEqual(os.path.getsize(target), len("an older file"))
                    else:
                        self.assertEqual((result.returncode, result.stderr.decode()),
                                         (1, f"melodrift: cannot write {target}: Permission denied\n"))
                        with open(target) as kept:
                            self.assertEqual(kept.read(), "an older file")
                    self.assertEqual(os.stat(target).st_mode & 0o7777, mode)
                    self.assertEqual(os.listdir(folder), [name])
            with self.subTest(command=command[0], unwritable="by an ordinary user"), \
                    tempfile.TemporaryDirectory(prefix="melodrift-mode-") as folder:
                os.chmod(folder, 0o777)
                target = os.path.join(folder, name)
                with open(target, "w") as old:
                    old.write("an older file")
                os.chmod(target, 0o444)
                if os.geteuid() == 0:
                    os.chown(target, 65534, 65534)
                result = run_as_nobody(*command, "-o", target)
                self.assertEqual((result.returncode, result.stderr.decode()),
                                 (1, f"melodrift: cannot write {target}: Permission denied\n"))
                with open(target) as kept:
                    self.assertEqual(kept.read(), "an older file")
                self.assertEqual(os.listdir(folder), [name])

    def test_links_are_written_through_and_fifos_into(self):
        for command, name in [(["render", "--seconds", "1"], "song.wav"), (["plot", "--tones", "8"], "song.png")]:
            with self.subTest(command=command[0], link="to a file"):
                with open(self.path("real-" + name), "w") as old:
                    old.write("an older file")
                os.symlink("real-" + name, self.path(name))
                self.assertEqual(run(*command, "-o", self.path(name)).returncode, 0)
                self.assertEqual(os.readlink(self.path(name)), "real-" + name)
                self.assertGreater(os.path.getsize(self.path("real-" + name)), 1000)
                self.assertOnlyFiles(name, "real-" + name)
            with self.subTest(command=command[0], link="dangling"):
                os.remove(self.path("real-" + name))
                self.assertEqual(run(*command, "-o", self.path(name)).returncode, 0)
                self.assertTrue(os.path.islink(self.path(name)))
                self.assertGreater(os.path.getsize(self.path("real-" + name)), 1000)
                os.remove(self.path(name))
                os.remove(self.path("real-" + name))
            with self.subTest(command=command[0], fifo=name):
                fifo = self.path(name)
                os.mkfifo(fifo)
                process = subprocess.Popen([MELODRIFT, *command, "-o", fifo], stderr=subprocess.PIPE)
                with open(fifo, "rb") as reader:
                    data = reader.read()
                self.assertEqual(process.wait(timeout=WAIT_SECONDS), 0)
                self.assertTrue(data.startswith(b"RIFF" if name.endswith(".wav") else b"\x89PNG"), data[:8])
                self.assertTrue(os.path.exists(fifo) and not os.path.isfile(fifo))
                self.assertOnlyFiles(name)
                os.remove(fifo)

    def test_flac_streamed_to_a_pipe_passes_the_flac_test(self):
        target = self.path("piped.flac")
        with open(target, "wb") as out:
            render = subprocess.Popen([MELODRIFT, "render", "--song", "42", "--seconds", "5", "-o", "-"],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            copy = subprocess.Popen(["cat"], stdin=render.stdout, stdout=out)
            render.stdout.close()
            self.assertEqual(render.wait(timeout=WAIT_SECONDS), 0)
            self.assertEqual(copy.wait(timeout=WAIT_SECONDS), 0)
        checked = subprocess.run(["flac", "-t", "-s", target], capture_output=True, timeout=WAIT_SECONDS)
        self.assertEqual(checked.returncode, 0, checked.stderr)
        decoded = subprocess.run(["flac", "-d", "-c", "-s", "--force-raw-format", "--endian=little", "--sign=signed",
                                  target], capture_output=True, timeout=WAIT_SECONDS)
        self.assertEqual(len(decoded.stdout), 2 * 5 * 48000)
        # The very samples of the same render to a file.
        wav = self.path("file.wav")
        self.assertEqual(run("render", "--song", "42", "--seconds", "5", "-o", wav).returncode, 0)
        with wave.open(wav) as reader:
            self.assertEqual(reader.readframes(reader.getnframes()), decoded.stdout)

    def test_a_stream_is_a_stream_however_it_is_named(self):
        for name in ["/dev/stdout", "/dev/fd/1"]:
            for kind in ["mp3", "rf64"]:
                with self.subTest(name=name, kind=kind):
                    result = run("render", "--seconds", "1", "--type", kind, "-o", name)
                    self.assertEqual(result.returncode, 2)
                    self.assertEqual(result.stdout, b"")
                    self.assertIn(f"{kind} cannot be streamed", result.stderr.decode())
        with self.subTest(fifo="song.mp3"):
            os.mkfifo(self.path("song.mp3"))
            result = run("render", "--seconds", "1", "-o", self.path("song.mp3"))
            self.assertEqual(result.returncode, 2)
            self.assertIn("mp3 cannot be streamed", result.stderr.decode())
        with self.subTest(appended="-o /dev/stdout >> log"):
            log = self.path("log")
            with open(log, "w") as start:
                start.write("first line\n")
            with open(log, "ab") as appending:
                result = run("render", "--seconds", "1", "--type", "wav", "-o", "/dev/stdout", stdout=appending)
            self.assertEqual(result.returncode, 0, result.stderr)
            with open(log, "rb") as written:
                data = written.read()
            self.assertTrue(data.startswith(b"first line\nRIFF"), data[:20])
            self.assertEqual(len(data), len("first line\n") + 44 + 2 * 48000)

    def test_the_longest_names_take_a_temporary_file_too(self):
        for length in [248, 251, 255]:
            with self.subTest(length=length):
                name = "s" * (length - 4) + ".wav"
                self.assertEqual(run("render", "--seconds", "0.1", "-o", self.path(name)).returncode, 0)
                self.assertOnlyFiles(name)
                os.remove(self.path(name))


class Sound(Folder):
    def test_the_documented_default_level_is_the_default(self):
        default, explicit = self.path("default.wav"), self.path("explicit.wav")
        self.assertEqual(run("render", "--song", "42", "--seconds", "3", "-o", default).returncode, 0)
        self.assertEqual(run("render", "--song", "42", "--seconds", "3", "--volume", "-6.0206", "-o",
                             explicit).returncode, 0)
        with open(default, "rb") as a, open(explicit, "rb") as b:
            self.assertEqual(a.read(), b.read())
        usage = run("--help").stdout.decode()
        self.assertIn("default -6.0206", usage)

    def test_play_with_no_audio_device_at_all_says_so_and_fails(self):
        result = run("play", "--song", "42", env={**os.environ, "SDL_AUDIODRIVER": "no-such-driver"},
                     stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 1)
        lines = result.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith("melodrift: no audio device"), lines)


def interrupted_listing(test, arguments, started_bytes):
    """Runs melodrift with its output in a file, sends SIGINT once output has
    begun, and gives back the lines written."""
    with tempfile.TemporaryFile() as out:
        process = subprocess.Popen([MELODRIFT, *arguments], stdout=out, stderr=subprocess.PIPE)
        wait_for(lambda: os.fstat(out.fileno()).st_size >= started_bytes or process.poll() is not None,
                 "the listing to begin")
        process.send_signal(signal.SIGINT)
        process.communicate(timeout=WAIT_SECONDS)
        test.assertEqual(process.returncode, -signal.SIGINT, "the listing ended before the signal")
        out.seek(0)
        data = out.read()
    test.assertTrue(data.endswith(b"\n"), data[-80:])
    return data.decode().splitlines()


class InterruptedListings(unittest.TestCase):
    def test_an_interrupted_listing_ends_on_a_whole_row_with_every_finished_row(self):
        for format in ["csv", "jsonl"]:
            with self.subTest(command="scan", format=format):
                # Signalled once its first rows are out: a small part of the scan.
                lines = interrupted_listing(self, ["scan", "--format", format], 1)
                rows = ([json.loads(line) for line in lines] if format == "jsonl"
                        else list(csv.DictReader(io.StringIO("\n".join(lines) + "\n"))))
                songs = [int(row["song"]) for row in rows]
                self.assertEqual(songs, list(range(-32768, -32768 + len(songs))))
                # The last row whole: what a scan of that song alone says.
                alone = run("scan", "--from", str(songs[-1]), "--to", str(songs[-1]), "--format", format)
                self.assertEqual(alone.stdout.decode().splitlines()[-1], lines[-1])
            with self.subTest(command="tones", format=format):
                lines = interrupted_listing(self, ["tones", "--song", "100", "--count", "100000000", "--format",
                                                   format], 300000)
                rows = ([json.loads(line) for line in lines] if format == "jsonl"
                        else list(csv.DictReader(io.StringIO("\n".join(lines) + "\n"))))
                self.assertEqual([int(row["tone"]) for row in rows], list(range(1, len(rows) + 1)))
                self.assertTrue(rows[-1]["pitch_bits"].startswith("0x") and len(rows[-1]["pitch_bits"]) == 10)


def on_terminal(arguments, columns=80, env=None, stdout_too=True):
    """Runs melodrift with standard error, and standard output unless
    stdout_too is false (then it goes nowhere), on one pseudo-terminal;
    gives back its status and everything it showed."""
    controller, terminal = pty.openpty()
    fcntl.ioctl(terminal, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    process = subprocess.Popen([MELODRIFT, *arguments], stdout=terminal if stdout_too else subprocess.DEVNULL,
                               stderr=terminal, env=env)
    os.close(terminal)
    shown = b""
    while True:
        try:
            chunk = os.read(controller, 65536)
        except OSError:  # the terminal's last holder has gone
            break
        if not chunk:
            break
        shown += chunk
    os.close(controller)
    return process.wait(timeout=WAIT_SECONDS), shown


class Terminal(Folder):
    def test_scan_rows_on_the_terminal_are_never_cut_by_a_bar(self):
        status, shown = on_terminal(["scan", "--from", "0", "--to", "3000", "--tones", "100000"])
        self.assertEqual(status, 0)
        lines = shown.decode().split("\r\n")
        self.assertNotIn("scanning", shown.decode())
        self.assertNotIn("\x1b", shown.decode())
        rows = [line for line in lines[1:] if line]
        self.assertEqual([int(row.split()[0]) for row in rows], list(range(0, 3001)))

    def test_under_a_dumb_terminal_the_bar_keeps_its_width_without_control_sequences(self):
        status, shown = on_terminal(["render", "--seconds", "1800", "-o", self.path("a.flac")], columns=60,
                                    env={**os.environ, "TERM": "dumb"})
        self.assertEqual(status, 0)
        self.assertNotIn(b"\x1b", shown)
        draws = [part for part in shown.decode().split("\r") if part.strip()]
        self.assertTrue(draws)
        self.assertEqual({len(part) for part in draws}, {59}, draws[:3])
        self.assertTrue(shown.endswith(b"\r"), shown[-70:])


class PlotPicture(Folder):
    def test_the_picture_shows_what_is_heard_with_its_text_as_text(self):
        svg = self.path("song.svg")
        self.assertEqual(run("plot", "--song", "13116", "-o", svg).returncode, 0)
        root = ElementTree.parse(svg).getroot()
        self.assertTrue(root.get("width").endswith("px") and root.get("height").endswith("px"))
        texts = [element.text for element in root.iter("{http://www.w3.org/2000/svg}text")]
        # As far as a render goes: 27 tones are heard before error 5 at tone 29.
        rendered = run("render", "--song", "13116", "--tones", "256", "-o", self.path("song.wav"))
        self.assertIn("at tone 29 (7.645 s)", rendered.stderr.decode())
        self.assertIn("27 tones, 0:08 long", texts)
        self.assertTrue(any(text and text.startswith("fold range") for text in texts), texts)
        self.assertTrue(any(text and text.startswith("pitch") for text in texts), texts)
        self.assertTrue(any(text and "ends with run-time error 5" in text for text in texts), texts)
        long_svg = self.path("long.svg")
        self.assertEqual(run("plot", "--song", "1280", "--tones", "20000", "-o", long_svg).returncode, 0)
        long_texts = [element.text for element in
                      ElementTree.parse(long_svg).getroot().iter("{http://www.w3.org/2000/svg}text")]
        self.assertIn("time (h:mm:ss)", long_texts)
        self.assertIn("1:00:00", long_texts)


def make_environment_hermetic():
    """What the user's shell holds that shapes melodrift (the audio route and
    the sound settings, the terminal, the locale, the session's runtime
    folder, the umask) cleared or set to known values, and the size of the
    files written bounded, for this process and every melodrift it starts;
    a test that needs another value sets it itself."""
    shaping_prefixes = ("SDL_", "PULSE_", "PIPEWIRE_", "ALSA_", "TARVOL_", "LC_")
    shaping_names = {"AUDIODEV", "TERM", "COLUMNS", "LINES", "LANG", "LANGUAGE", "XDG_RUNTIME_DIR"}
    for name in list(os.environ):
        if name.startswith(shaping_prefixes) or name in shaping_names:
            del os.environ[name]
    os.environ["LC_ALL"] = "C.UTF-8"
    # The terminal the progress bar is drawn on, as a terminal emulator sets it.
    os.environ["TERM"] = "xterm-256color"
    runtime = tempfile.TemporaryDirectory(prefix="melodrift-runtime-")
    os.environ["XDG_RUNTIME_DIR"] = runtime.name
    os.umask(0o022)
    # No file written here may grow past 256 MiB, far more than any part
    # needs: a render that runs away meets the limit, not a full disk.
    bound = 256 << 20
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    if soft == resource.RLIM_INFINITY or soft > bound:
        resource.setrlimit(resource.RLIMIT_FSIZE, (bound, hard))
    return runtime


if __name__ == "__main__":
    MELODRIFT = os.path.abspath(sys.argv.pop(1))
    RUNTIME_FOLDER = make_environment_hermetic()
    unittest.main(verbosity=2)
