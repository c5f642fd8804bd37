"""Tests of the Python binding against the library just built
(VELAZIP_LIBRARY names it; tests/CMakeLists.txt runs them)."""

from __future__ import annotations

import os
import pathlib
import re
import shutil
import tempfile
import threading
import unittest
import zipfile

import velazip

SOURCE = pathlib.Path(__file__).resolve().parents[2]


def snapshot(root: pathlib.Path) -> dict:
    """Every file below root by its path's bytes, with its content; folders too."""
    tree = {}
    for folder, folders, files in os.walk(os.fsencode(root)):
        relative = os.path.relpath(folder, os.fsencode(root))
        for name in folders:
            tree[os.path.normpath(os.path.join(relative, name))] = None
        for name in files:
            with open(os.path.join(folder, name), "rb") as f:
                tree[os.path.normpath(os.path.join(relative, name))] = f.read()
    return tree


class Scratch(unittest.TestCase):
    def setUp(self) -> None:
        self.scratch = pathlib.Path(tempfile.mkdtemp(prefix="velazip-python-"))
        self.addCleanup(shutil.rmtree, self.scratch, True)

    def make_tree(self, name: str = "docs") -> pathlib.Path:
        root = self.scratch / name
        (root / "sub" / "deeper").mkdir(parents=True)
        (root / "a.txt").write_bytes(b"alpha\n" * 1000)
        (root / "sub" / "b.bin").write_bytes(os.urandom(150_000))
        (root / "sub" / "deeper" / "c.txt").write_bytes(b"")
        return root


class RoundTripTest(Scratch):
    def test_both_modes_give_back_the_tree_and_tell_their_mode(self) -> None:
        root = self.make_tree()
        for packed in (False, True):
            with self.subTest(packed=packed):
                archive = velazip.pack(root, self.scratch / "docs.vz" if packed else None, packed=packed)
                self.assertTrue(os.path.isfile(archive))
                destination = self.scratch / f"out-{packed}"
                velazip.unpack(archive, destination)  # the mode told by the archive
                unpacked = destination if packed else destination / "docs"
                self.assertEqual(snapshot(root), snapshot(unpacked))
                entries = velazip.list(archive)
                files = [e for e in entries if e.kind == velazip.EntryKind.FILE]
                self.assertEqual(len(files), 3)
                self.assertTrue(all(e.packed == packed for e in files))
                self.assertEqual(any(e.kind == velazip.EntryKind.FOLDER for e in entries), packed)

    def test_plain_archive_goes_beside_the_folder_and_elsewhere_is_refused(self) -> None:
        root = self.make_tree("v1.3")
        with self.assertRaisesRegex(ValueError, "v1.zip"):
            velazip.pack(root, self.scratch / "elsewhere.zip")
        self.assertFalse((self.scratch / "elsewhere.zip").exists())
        self.assertFalse((self.scratch / "v1.zip").exists())
        self.assertEqual(velazip.pack(root, self.scratch / "v1.zip"), str(self.scratch / "v1.zip"))
        # With a final '/' too: beside the folder, not ".zip" inside it.
        self.assertEqual(velazip.pack(f"{root}/"), str(self.scratch / "v1.zip"))
        self.assertFalse((root / ".zip").exists())

    def test_an_archive_without_entries_unpacks_to_an_empty_folder(self) -> None:
        empty = self.scratch / "empty.zip"
        zipfile.ZipFile(empty, "w").close()
        self.assertEqual(velazip.list(empty), [])
        velazip.unpack(empty, self.scratch / "nothing")
        self.assertEqual(os.listdir(self.scratch / "nothing"), [])

    def test_a_mode_given_is_obeyed(self) -> None:
        root = self.make_tree()
        archive = velazip.pack(root, self.scratch / "docs.vz", packed=True)
        # Read plain, a packed archive's entries are refused, and none leaves a file.
        with self.assertRaises(velazip.Error) as raised:
            velazip.unpack(archive, self.scratch / "raw", packed=False)
        self.assertTrue(any("Entry is a packed one" in line.message for line in raised.exception.lines))
        self.assertFalse((self.scratch / "raw" / "a.txt").exists())

    def test_listing_tells_sizes_times_and_modes(self) -> None:
        root = self.make_tree()
        os.chmod(root / "a.txt", 0o640)
        os.utime(root / "a.txt", (1_600_000_000, 1_600_000_000))
        archive = velazip.pack(root, self.scratch / "docs.vz", packed=True)
        by_path = {e.path: e for e in velazip.list(archive)}
        a = by_path["a.txt"]
        self.assertEqual((a.size, a.method, a.encrypted, a.mode & 0o7777), (6000, 0, False, 0o640))
        self.assertEqual(a.modified.timestamp(), 1_600_000_000)
        self.assertEqual(a.name, "a.txt")
        self.assertEqual(by_path["sub/deeper"].kind, velazip.EntryKind.FOLDER)
        self.assertEqual([e.index for e in by_path.values()], list(range(len(by_path))))
        with zipfile.ZipFile(archive) as other:
            self.assertEqual([i.filename for i in other.infolist()], [e.name for e in by_path.values()])
            self.assertEqual([i.CRC for i in other.infolist()], [e.crc32 for e in by_path.values()])

    def test_an_entry_without_a_unix_mode_lists_none_unless_read_only(self) -> None:
        archive = self.scratch / "dos.zip"
        with zipfile.ZipFile(archive, "w") as other:
            for name, attributes in (("plain.txt", 0x20), ("locked.txt", 0x21)):
                info = zipfile.ZipInfo(name)
                info.create_system = 0
                info.external_attr = attributes
                other.writestr(info, b"text")
        modes = {e.path: e.mode for e in velazip.list(archive)}
        # A read-only file lists the mode unpacking gives it.
        self.assertEqual(modes, {"plain.txt": 0, "locked.txt": 0o100444})


class ProgressTest(Scratch):
    def names_in(self, archive: str) -> list:
        return sorted(e.path for e in velazip.list(archive) if e.kind == velazip.EntryKind.FILE)

    def test_reports_carry_phase_name_path_and_bytes(self) -> None:
        root = self.make_tree()
        reports = []
        velazip.pack(root, progress=reports.append)
        start = next(i for i, r in enumerate(reports) if r.name and r.name.endswith("b.bin"))
        finish = next(i for i, r in enumerate(reports) if i > start and r.name)
        b = reports[start : finish + 1]
        self.assertEqual([r.phase for r in b], [velazip.Phase.START] + [velazip.Phase.BLOCK] * 3 + [velazip.Phase.FINISH])
        self.assertEqual([r.bytes for r in b], [0, 65536, 65536, 150_000 - 2 * 65536, 0])
        self.assertEqual((b[0].path, b[-1].path), (str(root / "sub" / "b.bin"),) * 2)
        self.assertEqual({r.name for r in b[1:-1]}, {None})
        self.assertEqual(sum(r.bytes for r in reports), 6000 + 150_000)

    def test_skip_and_stop_while_packing(self) -> None:
        root = self.make_tree()
        for answer, expected, raised in (
            (velazip.SKIP, ["a.txt", "sub/deeper/c.txt"], None),
            (velazip.STOP, [], velazip.Stopped),
        ):
            with self.subTest(answer=answer):
                archive = str(self.scratch / f"{answer.name}.vz")

                def answer_for_b(report, answer=answer):
                    first = report.phase == velazip.Phase.START
                    return answer if first and report.name.endswith("b.bin") else None

                if raised:
                    with self.assertRaises(raised):
                        velazip.pack(root, archive, packed=True, progress=answer_for_b)
                    # What the walk met before b.bin stays, nothing after it.
                    self.assertNotIn("sub/b.bin", self.names_in(archive))
                    self.assertNotIn("sub/deeper/c.txt", self.names_in(archive))
                else:
                    velazip.pack(root, archive, packed=True, progress=answer_for_b)
                    self.assertEqual(self.names_in(archive), expected)

    def test_skip_and_stop_while_unpacking(self) -> None:
        root = self.make_tree()
        archive = velazip.pack(root, self.scratch / "docs.vz", packed=True)
        order = [e.path for e in velazip.list(archive) if e.kind == velazip.EntryKind.FILE]
        second = order[1]
        for answer in (velazip.SKIP, velazip.STOP):
            with self.subTest(answer=answer):
                destination = self.scratch / answer.name

                def answer_second(report, answer=answer):
                    return answer if report.phase == velazip.Phase.START and report.name == second else None

                if answer == velazip.STOP:
                    with self.assertRaises(velazip.Stopped):
                        velazip.unpack(archive, destination, progress=answer_second)
                    self.assertTrue((destination / order[0]).exists())
                    self.assertFalse((destination / order[2]).exists())
                else:
                    velazip.unpack(archive, destination, progress=answer_second)
                    self.assertTrue((destination / order[2]).exists())
                self.assertFalse((destination / second).exists())

    def test_every_answer_that_ends_the_unpacking_raises_stopped(self) -> None:
        # A folder entry's only report is its FINISH one, and STOP there ends
        # the call; so does any answer but CONTINUE to a BLOCK report.
        archive = self.scratch / "folders.zip"
        with zipfile.ZipFile(archive, "w") as z:
            z.writestr("d/", b"")
            z.writestr("d/a.txt", b"a" * 1000)
        for phase, answer in ((velazip.Phase.FINISH, velazip.STOP), (velazip.Phase.BLOCK, velazip.SKIP)):
            with self.subTest(phase=phase, answer=answer):
                destination = self.scratch / f"out-{phase.name}"

                def answer_at(report, phase=phase, answer=answer):
                    return answer if report.phase == phase else None

                with self.assertRaises(velazip.Stopped):
                    velazip.unpack(archive, destination, progress=answer_at)
                self.assertFalse((destination / "d" / "a.txt").exists())

    def test_an_exception_in_the_callable_is_raised_after_the_call(self) -> None:
        root = self.make_tree()

        def fails(report):
            raise KeyError("from the host")

        with self.assertRaisesRegex(KeyError, "from the host"):
            velazip.pack(root, self.scratch / "docs.vz", packed=True, progress=fails)


class NamesTest(Scratch):
    def test_names_that_are_not_utf8_keep_their_bytes(self) -> None:
        raw = b"caf\xe9-\xff.txt"
        root = self.scratch / "names"
        os.makedirs(os.fsencode(root) + b"/d\xfer")
        with open(os.fsencode(root) + b"/d\xfer/" + raw, "wb") as f:
            f.write(b"latin-1 named")
        for packed in (False, True):
            with self.subTest(packed=packed):
                # The folder given as bytes, the destination as surrogate-escaped text.
                archive = velazip.pack(os.fsencode(root), self.scratch / "names.vz" if packed else None, packed=packed)
                stored = [e for e in velazip.list(archive) if e.kind == velazip.EntryKind.FILE][0]
                prefix = b"" if packed else b"names/"
                self.assertEqual(stored.name_bytes, prefix + b"d\xfer/" + raw)
                self.assertEqual(os.fsencode(stored.path), prefix + b"d\xfer/" + raw)
                destination = os.fsdecode(os.fsencode(self.scratch) + b"/out\xe9" + str(packed).encode())
                velazip.unpack(archive, destination)
                written = os.fsencode(destination) + b"/" + prefix + b"d\xfer/" + raw
                with open(written, "rb") as f:
                    self.assertEqual(f.read(), b"latin-1 named")

    def test_progress_names_come_as_fsdecode_spells_them(self) -> None:
        root = self.scratch / "names"
        root.mkdir()
        with open(os.fsencode(root) + b"/\xff", "wb") as f:
            f.write(b"x")
        names = []
        velazip.pack(root, self.scratch / "n.vz", packed=True, progress=lambda r: names.append(r.path))
        self.assertIn(os.fsdecode(os.fsencode(root) + b"/\xff"), names)


class FailureTest(Scratch):
    def damaged_archive(self) -> pathlib.Path:
        root = self.make_tree()
        archive = pathlib.Path(velazip.pack(root))
        data = bytearray(archive.read_bytes())
        with zipfile.ZipFile(archive) as z:
            info = z.getinfo("docs/sub/b.bin")
        data[info.header_offset + 30 + len(info.filename) + len(info.extra) + 1000] ^= 0x55
        archive.write_bytes(bytes(data))
        return archive

    def test_a_damaged_archive_raises_with_its_lines_and_logs_them(self) -> None:
        archive = self.damaged_archive()
        with self.assertLogs("velazip", "ERROR") as logged, self.assertRaises(velazip.Error) as raised:
            velazip.unpack(archive, self.scratch / "out", packed=False)
        failures = [line for line in raised.exception.lines if line.level == 50]
        self.assertEqual(len(failures), 1)
        self.assertIn("b.bin", failures[0].message)
        self.assertIn(failures[0].message, str(raised.exception))
        self.assertTrue(any(failures[0].message in output for output in logged.output))

    def test_an_unreadable_archive_raises(self) -> None:
        not_zip = self.scratch / "not.zip"
        not_zip.write_bytes(b"this is no zip archive" * 10)
        for call in (lambda: velazip.list(not_zip), lambda: velazip.unpack(not_zip, self.scratch / "o")):
            with self.assertRaises(velazip.Error) as raised:
                call()
            self.assertTrue(any(line.level == 50 for line in raised.exception.lines))


class ThreadsTest(Scratch):
    def test_two_threads_at_once_keep_their_reports_and_lines_apart(self) -> None:
        good = self.make_tree("good")
        damaged = FailureTest.damaged_archive(self)
        outcome = {}

        def packs_good() -> None:
            names = []
            for round in range(3):
                velazip.pack(good, self.scratch / f"good{round}.vz", packed=True, progress=lambda r: names.append(r.path))
            outcome["good"] = names

        def unpacks_damaged() -> None:
            errors = []
            for round in range(3):
                try:
                    velazip.unpack(damaged, self.scratch / f"bad{round}", packed=False)
                except velazip.Error as error:
                    errors.append(error.lines)
            outcome["damaged"] = errors

        threads = [threading.Thread(target=packs_good), threading.Thread(target=unpacks_damaged)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertTrue(all(name is None or name.startswith(str(good)) for name in outcome["good"]))
        self.assertEqual(len(outcome["damaged"]), 3)
        for lines in outcome["damaged"]:
            # Only the unpacking's own lines: none of the other thread's walk.
            self.assertEqual([line.component for line in lines], ["UnzipHandler"])
        for round in range(3):
            self.assertEqual(snapshot(self.scratch / "bad0"), snapshot(self.scratch / f"bad{round}"))

    def test_thread_count_changes_nothing_written_and_is_restored(self) -> None:
        root = self.make_tree()
        before = os.environ.get("VELAZIP_THREADS")
        archives = [velazip.pack(root, self.scratch / f"t{n}.vz", packed=True, threads=n) for n in (1, 3)]
        self.assertEqual(os.environ.get("VELAZIP_THREADS"), before)
        self.assertEqual(*(pathlib.Path(a).read_bytes() for a in archives))
        for wrong in (0, -1, 1.5, True):
            with self.assertRaises(ValueError):
                velazip.pack(root, self.scratch / "x.vz", packed=True, threads=wrong)

    def test_a_call_that_sets_the_thread_count_waits_for_the_calls_running(self) -> None:
        root = self.make_tree()
        archive = velazip.pack(root, self.scratch / "docs.vz", packed=True)
        before = os.environ.get("VELAZIP_THREADS")
        inside, release = threading.Event(), threading.Event()
        seen_inside = []

        def holds_the_call(report):
            if not inside.is_set():
                inside.set()
                release.wait(60)
            seen_inside.append(os.environ.get("VELAZIP_THREADS"))

        running = threading.Thread(target=velazip.unpack, args=(archive, self.scratch / "out"),
                                   kwargs={"progress": holds_the_call})
        running.start()
        inside.wait(60)
        wanted = "7" if before != "7" else "5"
        setting = threading.Thread(target=velazip.pack, args=(root, self.scratch / "t.vz"),
                                   kwargs={"packed": True, "threads": int(wanted)})
        setting.start()
        try:
            setting.join(0.2)  # it waits for the running call, however long it is given
            self.assertTrue(setting.is_alive())
            self.assertEqual(os.environ.get("VELAZIP_THREADS"), before)
        finally:
            release.set()
            running.join()
            setting.join()
        self.assertEqual(set(seen_inside), {before})
        self.assertEqual(os.environ.get("VELAZIP_THREADS"), before)


class VersionTest(unittest.TestCase):
    def test_version_is_the_projects(self) -> None:
        project = re.search(r"project\(velazip VERSION (\d+)\.(\d+)\.(\d+)", (SOURCE / "CMakeLists.txt").read_text())
        major, minor, patch = map(int, project.groups())
        self.assertEqual(velazip.version(), (f"{major}.{minor}.{patch}", major * 10000 + minor * 100 + patch))
        self.assertEqual(velazip.__version__, f"{major}.{minor}.{patch}")
        pyproject = (SOURCE / "python" / "pyproject.toml").read_text()
        self.assertIn(f'version = "{major}.{minor}.{patch}"', pyproject)


if __name__ == "__main__":
    unittest.main()
