"""Checks a packed archive against the folder it was made from, reading the
headers itself rather than trusting any reader of ours.

Usage: check_packed_archive.py ARCHIVE SOURCE_FOLDER

Every file and folder below SOURCE_FOLDER must have exactly one entry, and
every entry must match what it stands for. Prints one line per problem and
exits with 1 when there is any, else prints "OK".
"""
import lzma
import os
import struct
import sys
import zipfile
import zlib

LOCAL_HEADER = struct.Struct("<IHHHHHIIIHH")
LOCAL_SIGNATURE = 0x04034B50
FLAG_UTF8 = 0x800
FOLDER_ATTRIBUTE = 0x10
LZMA2_16MIB = [{"id": lzma.FILTER_LZMA2, "dict_size": 16 << 20}]

problems = []


def problem(name, text):
    problems.append(f"{name}: {text}")


def expected_entries(root):
    """Relative name -> full path; folders end in '/'. Links are followed,
    except to a folder already on the path (a cycle)."""
    found = {}

    def walk(folder, relative, on_path):
        for item in sorted(os.listdir(folder)):
            full = os.path.join(folder, item)
            name = relative + item
            if os.path.isdir(full):
                identity = (os.stat(full).st_dev, os.stat(full).st_ino)
                if identity in on_path:
                    continue
                found[name + "/"] = full
                walk(full, name + "/", on_path | {identity})
            elif os.path.isfile(full):
                found[name] = full

    top = os.stat(root)
    walk(root, "", {(top.st_dev, top.st_ino)})
    return found


def read_local(archive, info):
    archive.seek(info.header_offset)
    fields = LOCAL_HEADER.unpack(archive.read(LOCAL_HEADER.size))
    (signature, needed, flags, method, _time, _date, crc, compressed, _size, name_length, extra_length) = fields
    if signature != LOCAL_SIGNATURE:
        problem(info.filename, "no local header at its offset")
    name = archive.read(name_length)
    extra = archive.read(extra_length)
    data = archive.read(compressed)
    return needed, flags, method, crc, name, extra, data


def check(archive_path, root):
    expected = expected_entries(root)
    with zipfile.ZipFile(archive_path) as listing, open(archive_path, "rb") as archive:
        infos = listing.infolist()
        names = [info.filename for info in infos]
        if sorted(names) != sorted(expected):
            problem("archive", f"entries {sorted(names)} instead of {sorted(expected)}")
        for info in infos:
            name = info.filename
            needed, flags, method, crc, raw_name, extra, data = read_local(archive, info)
            ascii_name = all(ord(c) < 0x80 for c in name)
            if (info.create_system, info.create_version, info.extract_version, needed) != (3, 20, 20, 20):
                problem(name, f"made by {info.create_system}/{info.create_version}, needs {info.extract_version}/{needed}")
            if flags != info.flag_bits or flags != (0 if ascii_name else FLAG_UTF8):
                problem(name, f"flags local {flags:#x} central {info.flag_bits:#x}")
            if raw_name.decode("utf-8") != name:
                problem(name, f"local name {raw_name!r}")
            if method != 0 or info.compress_type != 0:
                problem(name, f"method local {method} central {info.compress_type}")
            if crc != info.CRC or crc != zlib.crc32(data):
                problem(name, f"CRC-32 local {crc:#x} central {info.CRC:#x} data {zlib.crc32(data):#x}")
            source = expected.get(name)
            if source is None:
                continue
            # The central header alone carries the modification time, as an
            # extended-timestamp block (flags bit 0, 32-bit UTC seconds).
            timestamp = struct.pack("<HHBI", 0x5455, 5, 1, int(os.stat(source).st_mtime) & 0xFFFFFFFF)
            if info.extra != timestamp:
                problem(name, f"central extra field {info.extra!r} instead of {timestamp!r}")
            if name.endswith("/"):
                if data or extra or info.file_size or info.compress_size:
                    problem(name, f"folder entry holds data {data!r} extra {extra!r}")
                if not info.external_attr & FOLDER_ATTRIBUTE:
                    problem(name, f"folder entry attributes {info.external_attr:#x}")
                continue
            if info.external_attr & FOLDER_ATTRIBUTE:
                problem(name, f"file entry attributes {info.external_attr:#x}")
            with open(source, "rb") as f:
                content = f.read()
            if extra != str(len(content)).encode("ascii") + b"\0":
                problem(name, f"local extra field {extra!r} for {len(content)} bytes")
            if not content and (extra, data) != (b"0\0", b"\x18\x00"):
                problem(name, f"empty file stored as {extra!r} {data!r}")
            if data[:1] != b"\x18":
                problem(name, f"property byte {data[:1]!r}")
                continue
            try:
                decoded = lzma.decompress(data[1:], format=lzma.FORMAT_RAW, filters=LZMA2_16MIB)
            except lzma.LZMAError as error:
                problem(name, f"stream does not decode: {error}")
                continue
            if decoded != content:
                problem(name, f"decodes to {len(decoded)} bytes that differ from the {len(content)} of the file")


def main():
    check(sys.argv[1], sys.argv[2])
    for line in problems:
        print(line)
    if problems:
        sys.exit(1)
    print("OK")


main()
