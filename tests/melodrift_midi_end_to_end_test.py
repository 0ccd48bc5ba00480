"""melodrift's MIDI files end to end: read back by an independent reader and
played by a real synthesizer.

Usage: melodrift_midi_end_to_end_test.py MELODRIFT [unittest arguments]

Each file is parsed with mido and checked note by note against what
`melodrift tones` lists: every tone that sounds is one note, at the nearest
key, bent to the tone's frequency (1193182 / divisor Hz) within 0.05 cent,
at the tick nearest its exact start and end, counted in input cycles from
the song's start. fluidsynth with the General MIDI sound font then plays a
file, and the pitches heard are measured in its output.
"""

import csv
import io
import math
import operator
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import wave
from fractions import Fraction

import mido

MELODRIFT = None
WAIT_SECONDS = 120  # the longest any one command here may take
SOUND_FONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"

CLOCK_HZ = 1193182  # the speaker's input clock
TONE_PERIOD = 2048  # input cycles: the tone output counts tones in these
HIGHEST_REACH_HZ = 14080.0  # key 127 bent up 2 semitones


def run(*arguments, **options):
    return subprocess.run([MELODRIFT, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=WAIT_SECONDS, **options)


def listed_tones(song, count):
    """`melodrift tones`: the divisors and lengths (in tone periods) of the
    tones the song requests, and its error as (number, tone) or None."""
    result = run("tones", "--song", str(song), "--count", str(count), "--format", "csv")
    assert result.returncode == 0, result.stderr
    tones, error = [], None
    for row in csv.DictReader(io.StringIO(result.stdout.decode())):
        if row["kind"] == "error":
            error = (int(row["error"]), int(row["tone"]))
            continue
        # A duration of d clock ticks: c = 22 d to the nearest (ties to even),
        # then c + c/2 tone periods.
        c = min(round(22 * Fraction(row["duration_ticks"])), 65535)
        tones.append((int(row["divisor"]), min(c + c // 2, 65535)))
    return tones, error


def heard_tones(tones, error):
    """(start, end, divisor) in input cycles of the tones that sound, back to
    back from time 0. A request is taken while one tone waits and the one
    sounding has a tone period left; the end then cuts that one off there.
    Error 5 is raised by the request of its tone: two tones before it were
    taken, the second never heard. Error 6 comes while the next pitch is
    worked out, after the request of the tone before it was taken: three
    tones before it were taken."""
    if error is not None:
        number, at = error
        tones = tones[:at - 2 if number == 5 else at - 3]
    spans, start = [], 0
    for divisor, periods in tones:
        spans.append([start, start + periods * TONE_PERIOD, divisor])
        start += periods * TONE_PERIOD
    if error is not None and spans:
        spans[-1][1] -= TONE_PERIOD
    return spans


class MidiNotes:
    """A file read with mido: its timing, its bend range and its notes as
    (start tick, end tick, key, bend from -8192 to 8191)."""

    def __init__(self, data):
        midi = mido.MidiFile(file=io.BytesIO(data))
        assert midi.type == 0 and len(midi.tracks) == 1, (midi.type, len(midi.tracks))
        self.ticks_per_quarter = midi.ticks_per_beat
        self.tempo = None
        self.programs = []
        self.controls = []  # (controller, value) before the first note
        self.notes = []
        self.end_tick = None
        tick, bend, sounding = 0, None, None
        for message in midi.tracks[0]:
            tick += message.time
            assert self.end_tick is None, "an event after the end of the track"
            if message.type == "set_tempo":
                assert self.tempo is None and not self.notes
                self.tempo = message.tempo
            elif message.type == "program_change":
                self.programs.append((tick, message.channel, message.program))
            elif message.type == "control_change":
                assert not self.notes, "a controller after the first note"
                self.controls.append((message.control, message.value))
            elif message.type == "pitchwheel":
                bend = (tick, message.pitch)
            elif message.type == "note_on":
                assert message.velocity > 0 and sounding is None, message
                # Each note's own bend, just before it, at its tick.
                assert bend is not None and bend[0] == tick, (tick, bend)
                sounding = [tick, None, message.note, bend[1]]
                bend = None
            elif message.type == "note_off":
                assert sounding is not None and message.note == sounding[2], message
                sounding[1] = tick
                self.notes.append(tuple(sounding))
                sounding = None
            elif message.type == "end_of_track":
                self.end_tick = tick
        assert sounding is None, "a note left sounding"

    def seconds(self, tick):
        return Fraction(tick * self.tempo, 10**6 * self.ticks_per_quarter)

    def tick_at(self, cycles):
        """The tick nearest `cycles` input cycles, halves up."""
        ticks = Fraction(cycles, CLOCK_HZ) / self.seconds(1)
        return math.floor(ticks + Fraction(1, 2))

    def bend_range(self):
        """Semitones, from registered parameter 0 as the controllers set it."""
        selected, semitones, cents = None, None, 0
        for control, value in self.controls:
            if control == 101:
                selected = (value, selected[1] if selected else None)
            elif control == 100:
                selected = (selected[0] if selected else None, value)
            elif control == 6 and selected == (0, 0):
                semitones = value
            elif control == 38 and selected == (0, 0):
                cents = value
        assert selected == (127, 127), "the registered parameter left selected: " + repr(selected)
        assert semitones is not None, "no pitch-bend range"
        return semitones + cents / 100


def cents_between(hz, reference_hz):
    return 1200 * math.log2(hz / reference_hz)


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory(prefix="melodrift-midi-test-")
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def render(self, *arguments, name="song.mid"):
        result = run("render", *arguments, "-o", self.path(name))
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path(name), "rb") as file:
            return file.read(), result.stderr.decode()


class NotesAgainstTheTones(Folder):
    def check_notes(self, midi, spans):
        """Every note is its tone: key, bend and both ends' ticks."""
        bend_range = midi.bend_range()
        self.assertEqual(len(midi.notes), len(spans))
        for index, ((start, end, key, bend), (start_cycles, end_cycles, divisor)) in enumerate(zip(midi.notes, spans)):
            where = "note %d" % (index + 1)
            self.assertEqual((start, end), (midi.tick_at(start_cycles), midi.tick_at(end_cycles)), where)
            tone_hz = CLOCK_HZ / divisor
            note_hz = 440 * 2 ** ((key - 69 + bend / 8192 * bend_range) / 12)
            if tone_hz > HIGHEST_REACH_HZ:
                # Beyond any note's reach: the highest pitch a note has.
                self.assertEqual((key, bend), (127, 8191), where)
                continue
            self.assertLess(abs(cents_between(note_hz, tone_hz)), 0.05, where)
            exact_key = 69 + 12 * math.log2(tone_hz / 440)
            self.assertLessEqual(abs(key - exact_key), 0.5 if key < 127 else 2, where)

    def test_every_note_is_its_tone_at_its_key_bend_and_time(self):
        cases = [
            # song, render's length, tones to list, tones beyond a note's reach
            (42, ["--tones", "300"], 300, 0),
            (13116, ["--seconds", "60"], 100, 0),   # error 5 at tone 29
            (7750, ["--seconds", "3000"], 7000, 1),  # error 6 at tone 6131; tone 6128 at 14915 Hz
        ]
        for song, length, count, beyond in cases:
            with self.subTest(song=song):
                data, messages = self.render("--song", str(song), *length)
                midi = MidiNotes(data)
                self.assertEqual(midi.programs, [(0, 0, 80)])  # General MIDI's 81, "Lead 1 (square)"
                self.assertEqual(midi.bend_range(), 2)
                self.assertLessEqual(midi.seconds(1), Fraction(1, 1000))  # a tick is 1 ms or less
                self.check_notes(midi, heard_tones(*listed_tones(song, count)))
                self.assertEqual("above 14080 Hz" in messages, beyond > 0, messages)

    def test_twelve_hours_of_the_first_edition_melody_do_not_drift(self):
        # Song 1280 lists 158,645 tones before error 5 at tone 158,646: 44,929 s.
        data, messages = self.render("--song", "1280", "--seconds", "50000")
        self.assertIn("at tone 158646", messages)
        midi = MidiNotes(data)
        spans = heard_tones(*listed_tones(1280, 200000))
        self.assertEqual(len(spans), 158644)
        self.check_notes(midi, spans)
        # Each end within half a tick of its exact time, the last as the first.
        tick = midi.seconds(1)
        worst = max(abs(midi.seconds(start) - Fraction(cycles, CLOCK_HZ))
                    for (start, _, _, _), (cycles, _, _) in zip(midi.notes, spans))
        self.assertLessEqual(worst, tick / 2)
        last_start = Fraction(spans[-1][0], CLOCK_HZ)
        self.assertGreater(last_start, 12 * 3600)
        self.assertLessEqual(abs(midi.seconds(midi.notes[-1][0]) - last_start), tick / 2)

    def test_seconds_end_the_file_where_the_sound_file_ends(self):
        for seconds in ["10.5", "3"]:
            with self.subTest(seconds=seconds):
                data, _ = self.render("--song", "-55", "--seconds", seconds)
                midi = MidiNotes(data)
                length = Fraction(seconds)
                self.assertLessEqual(abs(midi.seconds(midi.end_tick) - length), midi.seconds(1) / 2)
                # The tones that start before the end, the last stopped just before it.
                spans = heard_tones(listed_tones(-55, 64)[0], None)
                started = [span for span in spans if Fraction(span[0], CLOCK_HZ) < length - Fraction(1, 500)]
                self.assertEqual(len(midi.notes), len(started))
                last_end = midi.seconds(midi.notes[-1][1])
                self.assertTrue(length - Fraction(2, 1000) <= last_end <= length, float(last_end))
                spans[len(started) - 1][1] = midi.notes[-1][1]  # checked just above
                for (start, end, _, _), span in zip(midi.notes[:-1], spans):
                    self.assertEqual((start, end), (midi.tick_at(span[0]), midi.tick_at(span[1])))

    def test_a_song_that_ends_in_an_error_ends_where_its_sound_ends(self):
        data, _ = self.render("--song", "13116", "--seconds", "60")
        midi = MidiNotes(data)
        sound, _ = self.render("--song", "13116", "--seconds", "60", name="song.wav")
        with wave.open(io.BytesIO(sound)) as reader:
            rate = reader.getframerate()
            samples = struct.unpack("<%dh" % reader.getnframes(), reader.readframes(reader.getnframes()))
        loud = max(abs(value) for value in samples)
        last_loud = max(index for index, value in enumerate(samples) if abs(value) > loud / 2)
        self.assertLess(abs(midi.seconds(midi.notes[-1][1]) - Fraction(last_loud, rate)), Fraction(1, 1000))


def heard_hz(samples, rate, lowest=60, highest=3000, width=2048):
    """The pitch of `samples` (more than width + rate / lowest of them): the
    first lag whose cumulative-mean-normalised difference dips below 0.15,
    refined at the multiple of the period nearest 3/4 of the window and
    between samples by a parabola through the differences."""

    def difference(lag):
        a, b = samples[:width], samples[lag:lag + width]
        return sum(map(operator.mul, a, a)) + sum(map(operator.mul, b, b)) - 2 * sum(map(operator.mul, a, b))

    most, least = int(rate / lowest), max(2, int(rate / highest))
    normalised, total = [1.0] * (most + 2), 0
    for lag in range(1, most + 2):
        value = difference(lag)
        total += value
        normalised[lag] = value * lag / total if total else 1.0
    period = next((lag for lag in range(least, most + 1)
                   if normalised[lag] < 0.15 and normalised[lag] <= normalised[lag + 1]), None)
    if period is None:
        period = min(range(least, most + 1), key=lambda lag: normalised[lag])
    multiple = max(1, int(width * 0.75 / period))
    centre = multiple * period
    best = min(range(centre - multiple - 1, centre + multiple + 2), key=difference)
    left, middle, right = difference(best - 1), difference(best), difference(best + 1)
    curve = left - 2 * middle + right
    return rate * multiple / (best + (0.5 * (left - right) / curve if curve else 0))


class Synthesizer(Folder):
    def test_a_general_midi_synthesizer_plays_the_first_tones_at_their_pitches(self):
        self.assertTrue(os.path.exists(SOUND_FONT), "no General MIDI sound font at " + SOUND_FONT)
        count = 12
        self.render("--song", "-55", "--tones", str(count))
        result = subprocess.run(
            ["fluidsynth", "-n", "-i", "-q", "-R", "0", "-C", "0", "-g", "0.5", "-r", "48000", "-T", "wav",
             "-F", self.path("played.wav"), SOUND_FONT, self.path("song.mid")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=WAIT_SECONDS)
        self.assertEqual(result.returncode, 0, result.stderr)
        with wave.open(self.path("played.wav")) as reader:
            rate, channels = reader.getframerate(), reader.getnchannels()
            raw = reader.readframes(reader.getnframes())
        values = struct.unpack("<%dh" % (len(raw) // 2), raw)
        samples = list(values[0::channels])
        spans = heard_tones(listed_tones(-55, count)[0], None)
        # The sound font's own tuning and its waveform leave a few cents: a
        # fifth of a semitone tells a wrong key or bend from the right one.
        for index, (start, end, divisor) in enumerate(spans):
            with self.subTest(tone=index + 1):
                first = int((Fraction(start, CLOCK_HZ) + Fraction(60, 1000)) * rate)  # after the attack
                window = samples[first:first + 2048 + rate // 60 + 8]
                self.assertGreater(max(map(abs, window)), 1000, "silent")
                tone_hz = CLOCK_HZ / divisor
                self.assertLess(abs(cents_between(heard_hz(window, rate), tone_hz)), 20, tone_hz)


class Files(Folder):
    def test_a_stream_has_the_files_bytes_and_the_file_replaces_its_target(self):
        target = self.path("song.mid")
        with open(target, "w") as old:
            old.write("an older file")
        data, _ = self.render("--song", "42", "--tones", "50")
        for arguments in (["-o", "-", "--type", "midi"], ["--type=MIDI", "-o", "-"]):
            streamed = run("render", "--song", "42", "--tones", "50", *arguments)
            self.assertEqual(streamed.returncode, 0, streamed.stderr)
            self.assertEqual(streamed.stdout, data)
        self.assertEqual(sorted(os.listdir(self.folder.name)), ["song.mid"])
        self.assertEqual(len(MidiNotes(data).notes), 50)

    def test_what_a_midi_file_cannot_take_is_refused(self):
        cases = [
            (["--tones", "5", "-o", self.path("a.mid"), "--rate", "96000"], 2, "--rate does not apply to midi"),
            (["--tones", "5", "-o", self.path("a.mid"), "--voice", "pc"], 2, "--voice does not apply to midi"),
            (["--tones", "5", "-o", self.path("a.midi"), "--volume=-3"], 2, "--volume does not apply to midi"),
            (["--tones", "5", "-o", "/dev/full", "--type", "midi"], 1, "No space left on device"),
        ]
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments):
                result = run("render", *arguments)
                self.assertEqual(result.returncode, status, result.stderr)
                self.assertIn(message, result.stderr.decode())
                self.assertEqual(result.stderr.count(b"\n"), 1, result.stderr)
        self.assertEqual(os.listdir(self.folder.name), [])


if __name__ == "__main__":
    MELODRIFT = sys.argv.pop(1)
    unittest.main()
