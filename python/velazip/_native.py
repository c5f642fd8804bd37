"""The C interface of libvelazip as ctypes declares it, and the conversions
between Python's paths and the library's UTF-16 texts.

The library's texts are NUL-terminated UTF-16 in which each byte of a file
name that is not UTF-8 stands as the lone surrogate U+DC80 + byte. That is
the very form ``os.fsdecode`` gives such a name (the "surrogateescape" error
handler), so a name goes across both ways by encoding or decoding UTF-16 with
"surrogatepass", and ``os.fsencode`` of what comes back gives its bytes.
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Optional, Union

PathArgument = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

LIBRARY_NAME = "libvelazip.so.1"

MODE_PLAIN = 0
MODE_PACKED = 1
MODE_DETECT = -1

ENTRY_FILE = 0
ENTRY_FOLDER = 1
ENTRY_LINK = 2

_Text = ctypes.POINTER(ctypes.c_uint16)


class ProgressInfo(ctypes.Structure):
    _fields_ = [
        ("phase", ctypes.c_int32),
        ("byteCount", ctypes.c_uint32),
        ("context", ctypes.c_void_p),
        ("name", _Text),
        ("path", _Text),
        ("isDirectory", ctypes.c_uint8),
    ]


class VelazipEntry(ctypes.Structure):
    _fields_ = [
        ("index", ctypes.c_uint32),
        ("nameBytes", ctypes.c_void_p),
        ("nameLength", ctypes.c_uint32),
        ("path", _Text),
        ("kind", ctypes.c_int32),
        ("linkTarget", _Text),
        ("method", ctypes.c_uint16),
        ("encrypted", ctypes.c_uint8),
        ("packed", ctypes.c_uint8),
        ("compressedSize", ctypes.c_uint64),
        ("size", ctypes.c_uint64),
        ("crc32", ctypes.c_uint32),
        ("modified", ctypes.c_int64),
        ("unixMode", ctypes.c_uint32),
    ]


ProgressCallback = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(ProgressInfo))
MessageReceiver = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p, ctypes.c_char_p)
EntryCallback = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.POINTER(VelazipEntry))


def library_path() -> str:
    """The library the binding loads: $VELAZIP_LIBRARY when set, else the
    SONAME for the system's loader to find."""
    return os.environ.get("VELAZIP_LIBRARY") or LIBRARY_NAME


def _declare(library: ctypes.CDLL) -> ctypes.CDLL:
    library.velazipCompressFolder.argtypes = [_Text, _Text, ctypes.c_int32, ProgressCallback, ctypes.c_void_p]
    library.velazipCompressFolder.restype = ctypes.c_int32
    library.velazipDecompressFile.argtypes = [_Text, _Text, ctypes.c_int32, ProgressCallback, ctypes.c_void_p]
    library.velazipDecompressFile.restype = ctypes.c_int32
    library.velazipSetMessageReceiver.argtypes = [MessageReceiver, ctypes.c_void_p]
    library.velazipSetMessageReceiver.restype = ctypes.c_int32
    library.velazipVersion.argtypes = [ctypes.POINTER(ctypes.c_char_p)]
    library.velazipVersion.restype = ctypes.c_uint32
    library.velazipListArchive.argtypes = [_Text, ctypes.c_int32, EntryCallback, ctypes.c_void_p]
    library.velazipListArchive.restype = ctypes.c_int32
    return library


_loaded: Optional[ctypes.CDLL] = None
_loading = threading.Lock()


def library(on_load=None) -> ctypes.CDLL:
    """The library, loaded on first use (on_load(library) runs once then).

    ctypes.CDLL lets go of the interpreter lock during each call, so calls
    on several threads run at once."""
    global _loaded
    if _loaded is None:
        with _loading:
            if _loaded is None:
                path = library_path()
                try:
                    loaded = _declare(ctypes.CDLL(path))
                except OSError as error:
                    raise OSError(
                        f"cannot load the velazip library {path!r} ({error}); "
                        "set VELAZIP_LIBRARY to its path or install it where the loader looks"
                    ) from error
                if on_load is not None:
                    on_load(loaded)
                _loaded = loaded
    return _loaded


def to_text(path: PathArgument) -> ctypes.Array:
    """A path as the library's NUL-terminated UTF-16 text."""
    name = os.fspath(path)
    if isinstance(name, bytes):
        name = os.fsdecode(name)
    encoded = name.encode("utf-16-le", "surrogatepass") + b"\0\0"
    return (ctypes.c_uint16 * (len(encoded) // 2)).from_buffer_copy(encoded)


def as_text_pointer(text: ctypes.Array):
    return ctypes.cast(text, _Text)


def from_text(pointer) -> Optional[str]:
    """The library's UTF-16 text as str (None for a null pointer); a byte
    that was not UTF-8 comes back as os.fsdecode gives it."""
    if not pointer:
        return None
    length = 0
    while pointer[length]:
        length += 1
    return ctypes.string_at(pointer, 2 * length).decode("utf-16-le", "surrogatepass")
