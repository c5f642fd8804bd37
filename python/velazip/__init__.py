"""Pack folder trees into zip archives and unpack them, through libvelazip.

Two archive modes:

* plain: an ordinary deflate zip that every zip tool reads. The library
  writes it beside the folder, named after it (``docs`` -> ``docs.zip``,
  ``v1.3`` -> ``v1.zip``); entry names begin with the folder's own name,
  names beginning with ``.`` are left out and folders get no entries.
* packed: stored entries each holding an LZMA2 stream; every subfolder has
  an entry and nothing is left out. Written wherever it is asked to be.

Functions: :func:`pack`, :func:`unpack`, :func:`list`, :func:`version`.
Failures raise :class:`Error`, which carries the library's log lines of that
call; every log line also goes to the :mod:`logging` logger ``"velazip"``
(trace lines at DEBUG, warnings at WARNING, failures at ERROR). The lines
come through the library's one formatted message receiver, which the binding
installs when it first loads the library: other code of the process that
installs its own there takes them away from it.

Paths may be ``str``, ``bytes`` or path objects. File names on disk are
bytes: a name that is not UTF-8 reaches Python as ``os.fsdecode`` spells it
(each such byte a lone surrogate, "surrogateescape"), and ``os.fsencode``
gives its bytes back; paths given as such strings or as bytes reach the
library as the same bytes.

Threads: the library works on threads of its own inside a call, and the
binding lets go of the interpreter lock during a call, so that calls on
several Python threads run at once. Progress callables and log lines arrive
on the thread that made the call.
"""

from __future__ import annotations

import ctypes
import dataclasses
import datetime
import enum
import logging
import os
import threading
from typing import Callable, List, NamedTuple, Optional, Tuple

from . import _native
from ._native import PathArgument

__all__ = [
    "pack",
    "unpack",
    "list",
    "version",
    "Entry",
    "EntryKind",
    "Error",
    "Stopped",
    "LogLine",
    "Phase",
    "Progress",
    "CONTINUE",
    "STOP",
    "SKIP",
]

__version__ = "1.0.0"

logger = logging.getLogger("velazip")
# A library's lines show only where the host's logging is set up.
logger.addHandler(logging.NullHandler())


class Phase(enum.IntEnum):
    """The phase of a progress report."""

    START = 1  #: an item begins, before any of its data
    BLOCK = 2  #: a block of the item's data (up to 64 KiB) is done
    FINISH = 3  #: the item is done; for a folder entry being unpacked, its only report


class Answer(enum.IntEnum):
    """What a progress callable may answer (None means CONTINUE)."""

    CONTINUE = 0
    STOP = 1
    SKIP = 2


CONTINUE = Answer.CONTINUE
STOP = Answer.STOP
SKIP = Answer.SKIP


class LogLine(NamedTuple):
    """One of the library's log messages."""

    level: int  #: 30 the packed walk's trace, 40 a warning, 50 a failure
    component: str  #: the part of the library that logged it
    message: str


class Error(Exception):
    """A call of the library failed. ``lines`` holds the log lines the call
    emitted (the level-50 ones say what failed and why)."""

    def __init__(self, message: str, lines: List[LogLine]):
        failures = [line.message for line in lines if line.level >= 50]
        super().__init__(message + (": " + "; ".join(failures) if failures else ""))
        self.lines = lines


class Stopped(Error):
    """The progress callable answered STOP."""


@dataclasses.dataclass(frozen=True)
class Progress:
    """One progress report.

    ``name`` and ``path`` are set in START and FINISH reports, None in BLOCK
    ones. Packing: the file's path as the walk reached it, and its full path.
    Unpacking: the entry's name ('/' separators), and the full path written.
    ``bytes`` is the bytes of a BLOCK report: of the file (plain packing, and
    unpacking), or of its encoded stream (packed packing); 0 otherwise."""

    phase: Phase
    name: Optional[str]
    path: Optional[str]
    bytes: int
    is_folder: bool


ProgressCallable = Callable[[Progress], Optional[int]]


class EntryKind(enum.Enum):
    FILE = _native.ENTRY_FILE
    FOLDER = _native.ENTRY_FOLDER
    LINK = _native.ENTRY_LINK


@dataclasses.dataclass(frozen=True)
class Entry:
    """One entry of an archive, as :func:`list` gives it."""

    index: int  #: its place in the central directory, from 0
    name_bytes: bytes  #: the name exactly as stored
    path: Optional[str]  #: where it unpacks, relative, '/' separators; None when unpacking refuses the name
    kind: EntryKind
    link_target: Optional[str]  #: a link's target, else None
    method: int  #: the zip compression method (0 stored, 8 deflate, ...)
    encrypted: bool
    packed: bool  #: the entry is a packed one (an LZMA2 stream in a stored entry)
    compressed_size: int  #: bytes of its data in the archive
    size: int  #: the file's size (packed: the size its data decodes to, as stated)
    crc32: int
    modified: datetime.datetime  #: modification time, UTC
    #: st_mode bits (type and permissions) it carries, 0 when none; a read-only
    #: file without them (its MS-DOS attribute) has 0o100444, the mode unpacking gives it
    mode: int

    @property
    def name(self) -> str:
        """The stored name as text, its bytes that are not UTF-8 as os.fsdecode spells them."""
        return self.name_bytes.decode("utf-8", "surrogateescape")


# ---------------------------------------------------------------------------
# Log lines: one receiver for the process, installed when the library loads.
# The library calls it on the thread that made the call, so the lines of a
# call are gathered per thread.

_LOGGING_LEVELS = {30: logging.DEBUG, 40: logging.WARNING, 50: logging.ERROR}
_this_thread = threading.local()


def _receive(context, level: int, component: bytes, message: bytes) -> None:
    try:
        line = LogLine(level, component.decode("utf-8", "replace"), message.decode("utf-8", "replace"))
        lines = getattr(_this_thread, "lines", None)
        if lines is not None:
            lines.append(line)
        logger.log(
            _LOGGING_LEVELS.get(level, logging.ERROR),
            "%s: %s",
            line.component,
            line.message,
            extra={"velazip_level": level, "velazip_component": line.component},
        )
    except BaseException:  # nothing may unwind into the library
        pass


_receiver = _native.MessageReceiver(_receive)


def _install_receiver(library: ctypes.CDLL) -> None:
    if library.velazipSetMessageReceiver(_receiver, None) != 0:
        raise MemoryError("the velazip library could not install its message receiver")


def _library() -> ctypes.CDLL:
    return _native.library(_install_receiver)


# ---------------------------------------------------------------------------
# The thread count. The library reads VELAZIP_THREADS from the environment
# when a call begins, and the environment when it needs the temporary folder
# or the time zone, on any of its threads. Changing the environment while
# some call runs would race with those reads, so a call that has to change it
# waits until no other call of this binding runs, and runs alone with the
# variable set; calls that need no change run side by side.


class _EnvironmentUse:
    def __init__(self) -> None:
        self._changed = threading.Condition()
        self._sharing = 0
        self._exclusive = False
        self._waiting_exclusive = 0

    def share(self) -> None:
        with self._changed:
            while self._exclusive or self._waiting_exclusive:
                self._changed.wait()
            self._sharing += 1

    def take(self) -> None:
        with self._changed:
            self._waiting_exclusive += 1
            while self._exclusive or self._sharing:
                self._changed.wait()
            self._waiting_exclusive -= 1
            self._exclusive = True

    def give_back(self) -> None:
        with self._changed:
            if self._exclusive:
                self._exclusive = False
            else:
                self._sharing -= 1
            self._changed.notify_all()


_environment = _EnvironmentUse()
_THREADS_VARIABLE = "VELAZIP_THREADS"


class _Settings:
    """Holds the environment as a call needs it from its start to its end."""

    def __init__(self, threads: Optional[int]) -> None:
        if threads is not None and (isinstance(threads, bool) or not isinstance(threads, int) or threads < 1):
            raise ValueError(f"threads must be a whole number from 1, not {threads!r}")
        self._wanted = None if threads is None else str(threads)
        self._saved: Optional[str] = None
        self._nested = getattr(_this_thread, "in_call", False)
        self._exclusive = False

    def __enter__(self) -> "_Settings":
        change = self._wanted is not None and os.environ.get(_THREADS_VARIABLE) != self._wanted
        if self._nested:
            # A progress callable calling again: the outer call holds the
            # environment already, and nothing may change it under that call.
            if change:
                raise RuntimeError("threads cannot be changed from inside a progress callable")
            return self
        if change:
            _environment.take()
            self._exclusive = True
            self._saved = os.environ.get(_THREADS_VARIABLE)
            os.environ[_THREADS_VARIABLE] = self._wanted
        else:
            _environment.share()
        _this_thread.in_call = True
        return self

    def __exit__(self, *exception) -> None:
        if self._nested:
            return
        if self._exclusive:
            if self._saved is None:
                del os.environ[_THREADS_VARIABLE]
            else:
                os.environ[_THREADS_VARIABLE] = self._saved
        _this_thread.in_call = False
        _environment.give_back()


# ---------------------------------------------------------------------------
# One call of the library with its progress reports and its log lines.


class _Call:
    def __init__(
        self, progress: Optional[ProgressCallable], stop_all_after_stop: bool, block_answer_ends_call: bool = False
    ) -> None:
        self.lines: List[LogLine] = []
        self.stopped = False
        self.failure: Optional[BaseException] = None
        self._progress = progress
        self._stop_all_after_stop = stop_all_after_stop
        self._block_answer_ends_call = block_answer_ends_call
        self.callback = _native.ProgressCallback(self._report)

    def _report(self, info_pointer) -> int:
        if self.failure is not None or (self.stopped and self._stop_all_after_stop):
            return int(STOP)
        if self._progress is None:
            return int(CONTINUE)
        try:
            info = info_pointer.contents
            report = Progress(
                Phase(info.phase),
                _native.from_text(info.name),
                _native.from_text(info.path),
                info.byteCount,
                bool(info.isDirectory),
            )
            answer = self._progress(report)
            answer = int(CONTINUE) if answer is None else int(answer)
        except BaseException as failure:  # raised again once the library returns
            self.failure = failure
            return int(STOP)
        # A file's closing FINISH report ignores its answer; a folder entry's
        # FINISH report is its only one, and STOP there ends the call.
        if answer == STOP and (report.phase != Phase.FINISH or report.is_folder):
            self.stopped = True
        if answer != CONTINUE and report.phase == Phase.BLOCK and self._block_answer_ends_call:
            self.stopped = True
        return answer

    def run(self, operation: Callable[[], int], what: str, threads: Optional[int] = None) -> None:
        outer = getattr(_this_thread, "lines", None)
        _this_thread.lines = self.lines
        try:
            with _Settings(threads):
                result = operation()
        finally:
            _this_thread.lines = outer
            if outer is not None:
                outer.extend(self.lines)
        if self.failure is not None:
            raise self.failure
        if self.stopped:
            raise Stopped(f"{what}: stopped by the progress callable", self.lines)
        if result != 0:
            raise Error(f"{what} failed", self.lines)


def _text(path: PathArgument) -> str:
    name = os.fspath(path)
    return os.fsdecode(name) if isinstance(name, bytes) else name


def plain_archive_path(folder: PathArgument) -> str:
    """Where a plain pack of ``folder`` writes its archive: beside the folder,
    named after it with its last extension replaced by ".zip"
    (``/data/v1.3`` -> ``/data/v1.zip``); a folder given with a final '/'
    gets the file ".zip" inside it."""
    text = _text(folder)
    name_start = text.rfind("/") + 1
    dot = text.rfind(".")
    return text[: dot if dot >= name_start else len(text)] + ".zip"


def pack(
    folder: PathArgument,
    archive: Optional[PathArgument] = None,
    *,
    packed: bool = False,
    progress: Optional[ProgressCallable] = None,
    threads: Optional[int] = None,
) -> str:
    """Packs the folder tree ``folder`` into an archive and returns its path.

    ``packed`` chooses the mode (see the module's help). A packed archive is
    written at ``archive``, or beside the folder as FOLDER.vz when it is
    None. A plain archive always goes where the library puts it,
    :func:`plain_archive_path`; ``archive`` may only name that same file, and
    anything else raises ValueError before anything is written. A folder
    given with a final '/' is packed as it is without one.

    ``progress`` gets a :class:`Progress` for each file (START, BLOCK...,
    FINISH); folders are not reported. SKIP at START leaves that file out.
    STOP leaves that file and every later one out and raises
    :class:`Stopped` once the library has finished the archive, which then
    holds the files before. An exception raised by ``progress`` does the
    same and is raised again.

    ``threads`` sets the library's worker threads for this call (its
    VELAZIP_THREADS; by default one per processor the process may use). The
    bytes written never depend on it. Since the library reads it from the
    environment, a call that changes it runs alone: it waits for the other
    velazip calls of the process, and they for it.

    A file that could not be read whole raises :class:`Error` after the
    archive of all the other files is in place."""
    # "docs/" packs as "docs" does: the C function would write a plain
    # archive of "docs/" as the file ".zip" inside the folder.
    folder_text = _text(folder).rstrip("/") or "/"
    if packed:
        target = _text(archive) if archive is not None else folder_text.rstrip("/") + ".vz"
    else:
        target = plain_archive_path(folder_text)
        if archive is not None and os.path.abspath(_text(archive)) != os.path.abspath(target):
            raise ValueError(
                f"a plain archive of {folder_text!r} is written at {target!r}, not at {_text(archive)!r}; "
                "pass archive=None, or packed=True to write it elsewhere"
            )
    library = _library()
    call = _Call(progress, stop_all_after_stop=True)
    folder_native = _native.to_text(folder_text)
    archive_native = _native.to_text(target)
    mode = _native.MODE_PACKED if packed else _native.MODE_PLAIN
    call.run(
        lambda: library.velazipCompressFolder(
            _native.as_text_pointer(folder_native), _native.as_text_pointer(archive_native), mode, call.callback, None
        ),
        f"packing {folder_text!r}",
        threads,
    )
    return target


def unpack(
    archive: PathArgument,
    destination: PathArgument,
    *,
    packed: Optional[bool] = None,
    progress: Optional[ProgressCallable] = None,
    threads: Optional[int] = None,
) -> None:
    """Unpacks ``archive`` into the folder ``destination`` (made when missing).

    ``packed`` chooses the mode; None lets the archive's entries tell it
    (packed when every file entry is a packed one, plain when none is). An
    archive holding both kinds raises :class:`Error` unless a mode is given;
    a mode given is always obeyed, and the wrong one fails on the first
    entry of the other mode, which is refused with its line.

    ``progress`` gets a :class:`Progress` for each entry: a folder one FINISH
    report, a file START, BLOCK... and FINISH. SKIP at START leaves the entry
    out; STOP, or any answer but CONTINUE to a BLOCK report, ends the
    unpacking, leaves nothing of that entry and raises :class:`Stopped`.

    The library stops at the first entry that fails and raises
    :class:`Error` naming it; the entries before it stay written. Existing
    files are replaced. An archive without entries gives an empty
    destination."""
    if packed is None:
        packed = _tell_packed(archive)
    library = _library()
    call = _Call(progress, stop_all_after_stop=False, block_answer_ends_call=True)
    archive_native = _native.to_text(archive)
    destination_native = _native.to_text(destination)
    mode = _native.MODE_PACKED if packed else _native.MODE_PLAIN
    try:
        call.run(
            lambda: library.velazipDecompressFile(
                _native.as_text_pointer(archive_native),
                _native.as_text_pointer(destination_native),
                mode,
                call.callback,
                None,
            ),
            f"unpacking {_text(archive)!r}",
            threads,
        )
    except Stopped:
        raise
    except Error:
        # The library refuses an archive without entries; it unpacks to an
        # empty destination, as the command unpacks it.
        if not _holds_no_entries(archive):
            raise
        os.makedirs(destination, exist_ok=True)


def _holds_no_entries(archive: PathArgument) -> bool:
    try:
        return list(archive) == []
    except Error:
        return False


def _tell_packed(archive: PathArgument) -> bool:
    try:
        entries = list(archive)
    except Error as error:
        raise Error(f"unpacking {_text(archive)!r} failed", error.lines) from None
    kinds = {entry.packed for entry in entries if entry.kind == EntryKind.FILE}
    if kinds == {True, False}:
        raise Error(
            f"{_text(archive)!r} holds both packed and plain entries; pass packed=True or packed=False",
            [],
        )
    return kinds == {True}


def list(archive: PathArgument) -> List[Entry]:  # noqa: A001 - the module's verb, as the command's
    """The entries of ``archive`` in the order of its central directory.
    Raises :class:`Error` when the archive cannot be read."""
    library = _library()
    entries: List[Entry] = []
    failure: List[BaseException] = []

    def take(context, entry_pointer) -> int:
        try:
            entry = entry_pointer.contents
            entries.append(
                Entry(
                    index=entry.index,
                    name_bytes=ctypes.string_at(entry.nameBytes, entry.nameLength) if entry.nameLength else b"",
                    path=_native.from_text(entry.path),
                    kind=EntryKind(entry.kind),
                    link_target=_native.from_text(entry.linkTarget),
                    method=entry.method,
                    encrypted=bool(entry.encrypted),
                    packed=bool(entry.packed),
                    compressed_size=entry.compressedSize,
                    size=entry.size,
                    crc32=entry.crc32,
                    modified=_utc_time(entry.modified),
                    mode=entry.unixMode,
                )
            )
            return 0
        except BaseException as error:
            failure.append(error)
            return 1

    callback = _native.EntryCallback(take)
    archive_native = _native.to_text(archive)
    call = _Call(None, stop_all_after_stop=False)
    call.run(
        lambda: library.velazipListArchive(
            _native.as_text_pointer(archive_native), _native.MODE_DETECT, callback, None
        ),
        f"listing {_text(archive)!r}",
    )
    if failure:
        raise failure[0]
    return entries


def _utc_time(seconds: int) -> datetime.datetime:
    epoch = datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)
    try:
        return epoch + datetime.timedelta(seconds=seconds)
    except OverflowError:  # beyond what datetime holds (years 1 to 9999)
        return datetime.datetime.max.replace(tzinfo=datetime.timezone.utc) if seconds > 0 else (
            datetime.datetime.min.replace(tzinfo=datetime.timezone.utc))


def version() -> Tuple[str, int]:
    """The library's version as text ("1.0.0") and as the number
    major * 10000 + minor * 100 + patch (10000)."""
    text = ctypes.c_char_p()
    number = _library().velazipVersion(ctypes.byref(text))
    return text.value.decode("ascii"), number

