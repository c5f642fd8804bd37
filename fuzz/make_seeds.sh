#!/usr/bin/env bash
# Writes the seed corpora below fuzz/seeds/ anew: small archives of both modes
# from velazip itself and plain ones from zip, 7zz, bsdtar and Python's
# zipfile (Zip64 ones among them), a few hostile ones (names that climb out,
# absolute names, a folder entry without its '/'), raw LZMA2 streams, size
# texts and raw Deflate64 streams. The committed seeds came from this script;
# run it again only to change them:
#   fuzz/make_seeds.sh PATH/TO/velazip
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
velazip=$(realpath "${1:?usage: $0 PATH/TO/velazip}")
seeds=$root/fuzz/seeds
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

rm -rf "$seeds"
mkdir -p "$seeds"/{plain_extraction,packed_extraction,lzma2_decoder,zip_reader,size_text,time_fields}

# The sample tree: text, binary, an empty file, nested folders, a name
# outside ASCII and a name that Python rewrites to climb out (xxxevil).
cd "$work"
mkdir -p tree/sub/deeper
printf 'hello hello hello\n' >tree/a.txt
python3 -c "import sys; sys.stdout.buffer.write(bytes(range(256)) + b'x' * 200)" >tree/sub/b.bin
printf 'c\n' >tree/sub/deeper/c.txt
: >tree/sub/empty
printf 'grüße\n' >tree/sub/grüße.txt
printf 'evil\n' >tree/xxxevil

plain=$seeds/plain_extraction
packed=$seeds/packed_extraction
direct=$seeds/zip_reader

"$velazip" pack tree own.zip >/dev/null && cp own.zip "$plain/velazip.zip" && cp own.zip "$direct/velazip.zip"
"$velazip" pack --packed tree own.vz >/dev/null && cp own.vz "$packed/velazip.vz"
(cd tree && zip -qrX ../zip.zip . && zip -qrX -fz ../zip64.zip .)
cp zip.zip "$plain/zip.zip"
cp zip64.zip "$direct/zip64.zip"
(cd tree && 7zz a -tzip -bd -bso0 ../7zz.zip . >/dev/null)
cp 7zz.zip "$plain/7zz.zip"
cp 7zz.zip "$direct/7zz.zip"
(cd tree && bsdtar --format zip -cf ../bsdtar.zip .)
cp bsdtar.zip "$plain/bsdtar.zip"

python3 - "$plain" "$packed" "$direct" <<'PY'
import os, sys, zipfile
plain, packed, direct = sys.argv[1:4]

def write(path, entries, compression=zipfile.ZIP_DEFLATED, zip64=False):
    with zipfile.ZipFile(path, "w", compression) as z:
        for name, data in entries:
            info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
            info.compress_type = compression
            if name.endswith("/"):
                info.external_attr = 0o40755 << 16 | 0x10
            with z.open(info, "w", force_zip64=zip64) as out:
                out.write(data)

tree = [("t/", b""), ("t/a.txt", b"hello " * 20), ("t/sub/b.bin", bytes(range(256)))]
write(os.path.join(plain, "python-deflated.zip"), tree)
write(os.path.join(plain, "python-stored.zip"), tree, zipfile.ZIP_STORED)
write(os.path.join(direct, "python-zip64.zip"), tree, zip64=True)
write(os.path.join(direct, "python-zip64-stored.zip"), tree, zipfile.ZIP_STORED, zip64=True)
# Names that must never reach outside the destination.
write(os.path.join(plain, "climbing.zip"),
      [("ok.txt", b"ok"), ("../up.txt", b"up"), ("a/../../up2.txt", b"up"), ("/tmp/absolute.txt", b"abs"),
       ("..\\back.txt", b"back")])
# An MS-DOS folder entry: attribute 0x10, no data, no trailing '/'.
with zipfile.ZipFile(os.path.join(plain, "msdos-folder.zip"), "w") as z:
    info = zipfile.ZipInfo("def", (2020, 1, 2, 3, 4, 6))
    info.create_system = 0
    info.external_attr = 0x10
    z.writestr(info, b"")
    z.writestr("def/foo", b"foo")

# The packed archive with xxxevil renamed to ../evil in both headers; the
# size text and the stream stay as they are.
with open(os.path.join(packed, "velazip.vz"), "rb") as f:
    data = f.read()
with open(os.path.join(packed, "climbing.vz"), "wb") as f:
    f.write(data.replace(b"xxxevil", b"../evil"))

# The plain archive ended as velazip ends one of 65,535 entries or more: a
# Zip64 end record and its locator before the classic record, whose counts
# then say 0xFFFF.
import struct
with open(os.path.join(plain, "velazip.zip"), "rb") as f:
    data = f.read()
_, _, _, count, _, size, offset, _ = struct.unpack("<4sHHHHIIH", data[-22:])
with open(os.path.join(plain, "zip64-end.zip"), "wb") as f:
    f.write(data[:-22]
            + struct.pack("<4sQHHIIQQQQ", b"PK\x06\x06", 44, 0x032D, 45, 0, 0, count, count, size, offset)
            + struct.pack("<4sIQI", b"PK\x06\x07", 0, offset + size, 1)
            + struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, 0xFFFF, 0xFFFF, size, offset, 0))
PY

# Raw LZMA2 streams for the decoder: property byte, piece size, capacity in
# 64-byte units (the stated size + 64 KiB, as an extraction gives it), stream.
python3 - "$seeds/lzma2_decoder" own.vz <<'PY'
import lzma, os, sys, zipfile
out, vz = sys.argv[1:3]

def seed(name, data, piece, dict_size=1 << 16, prop=None):
    stream = lzma.compress(data, format=lzma.FORMAT_RAW,
                           filters=[{"id": lzma.FILTER_LZMA2, "dict_size": dict_size}])
    if prop is None:
        prop = next(p for p in range(41) if (2 | p & 1) << (p // 2 + 11) >= dict_size)
    capacity = (len(data) + (64 << 10)) // 64 + 1
    with open(os.path.join(out, name), "wb") as f:
        f.write(bytes([prop, piece, capacity & 0xFF, capacity >> 8]) + stream)

seed("empty", b"", 0)
seed("text", b"the quick brown fox jumps over the lazy dog\n" * 40, 7)
seed("zeros", bytes(60000), 1)
seed("incompressible", bytes((i * 7919) % 251 for i in range(3000)), 0)
seed("mixed", b"abc" * 2000 + bytes((i * 31) % 256 for i in range(2000)), 200, dict_size=4096)
# The streams of the packed archive's entries, as velazip writes them.
with zipfile.ZipFile(vz) as z:
    for info in z.infolist():
        body = z.read(info)
        if len(body) > 1 and info.filename.endswith(".bin"):
            capacity = (info.file_size + (64 << 10)) // 64 + 1
            with open(os.path.join(out, "velazip-entry"), "wb") as f:
                f.write(bytes([body[0], 3, capacity & 0xFF, capacity >> 8]) + body[1:])
PY

# Size texts as they appear in local extra fields, the tricky ones included.
python3 - "$seeds/size_text" <<'PY'
import os, sys
out = sys.argv[1]
texts = [b"21\0", b"0\0", b"3000000000\0", b"  +42abc", b"-0", b"-5\0", b"9223372036854775807",
         b"9223372036854775808", b"18446744073709551616", b"\t\n 12\0 99", b"", b"0000000000000000000000007"]
for i, text in enumerate(texts):
    with open(os.path.join(out, "size-%02d" % i), "wb") as f:
        f.write(text)
PY

# Central extra fields with times, after the entry's MS-DOS date: the
# blocks zip and 7zz write, damaged ones, and a Zip64 block before one.
python3 - "$seeds/time_fields" <<'PY'
import os, struct, sys
out = sys.argv[1]
dos2020 = struct.pack("<I", 40 << 25 | 1 << 21 | 1 << 16)
dos2040 = struct.pack("<I", 60 << 25 | 1 << 21 | 1 << 16)
def ut(flags, body):
    return struct.pack("<HHB", 0x5455, 1 + len(body), flags) + body
def ntfs(time, size=24):
    attribute = (struct.pack("<Q", time) * 3)[:size].ljust(size, b"\0")
    body = b"\0" * 4 + struct.pack("<HH", 1, size) + attribute
    return struct.pack("<HH", 0x000A, len(body)) + body
zip64 = struct.pack("<HHQ", 1, 8, 12345)
fields = [dos2020 + ut(1, struct.pack("<I", 1615000001)), dos2040 + ut(1, struct.pack("<I", 0x90000000)),
          dos2020 + ut(3, struct.pack("<II", 7, 8)), dos2020 + ut(1, b""), dos2020 + ut(2, struct.pack("<I", 7)),
          dos2020 + zip64 + ut(1, struct.pack("<I", 1615000001)), dos2020 + ntfs(132593470010000000),
          dos2020 + ntfs(0), dos2020 + ntfs(2**64 - 1), dos2020 + ntfs(5, 16),
          dos2020 + struct.pack("<HH", 0x5455, 200) + b"\1abcd"]
for i, field in enumerate(fields):
    with open(os.path.join(out, "time-%02d" % i), "wb") as f:
        f.write(field)
PY

# Link entries whose targets lead through links (one the archive makes
# itself, one it does not), and names with backslashes: characters of the
# name from Unix, separators from MS-DOS, in both modes.
mkdir -p names
printf 'dots\n' >'names/..\x'
printf 'one name\n' >'names/a\b'
mkdir -p 'names/sub\'
printf 'both\n' >'names/sub\/d\'
"$velazip" pack --packed names names.vz >/dev/null && cp names.vz "$packed/unix-backslash.vz"
python3 - "$plain" <<'PY'
import os, sys, zipfile
plain = sys.argv[1]

def entry(z, name, data, system, mode=None):
    info = zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6))
    info.create_system = system
    if mode is not None:
        info.external_attr = mode << 16 | 0x20
    z.writestr(info, data)

with zipfile.ZipFile(os.path.join(plain, "link-through-link.zip"), "w", zipfile.ZIP_STORED) as z:
    entry(z, "sub/t", b"t", 3, 0o100644)
    entry(z, "a", b"sub", 3, 0o120777)
    entry(z, "made", b"a/t", 3, 0o120777)
    entry(z, "l", b"sd/secret", 3, 0o120777)
    entry(z, "dot", b".", 3, 0o120777)
    entry(z, "far", b"dot/sd/x", 3, 0o120777)
    entry(z, "m", b"later/x", 3, 0o120777)
    entry(z, "later", b"sub", 3, 0o120777)
    entry(z, "loop1", b"loop2", 3, 0o120777)
    entry(z, "loop2", b"loop1/x", 3, 0o120777)
with zipfile.ZipFile(os.path.join(plain, "unix-backslash.zip"), "w") as z:
    entry(z, "..\\x", b"dots", 3, 0o100644)
    entry(z, "a\\b", b"one name", 3, 0o100644)
    entry(z, "c\\d", b"folders", 0)
    entry(z, "..\\back.txt", b"back", 0)
PY

du -sh "$seeds"

# Archives made to be read wrongly: entries sharing one local record or
# overlapping each other's data (refused before anything is written), an end
# record that counts 0 over a real central directory, and, from the packed
# seed, a damaged size text, many records for its one entry and a 1-byte stub
# in front of it. (Runs on the seeds above alone: it only reads velazip.vz.)
python3 - "$seeds/plain_extraction" "$seeds/packed_extraction" <<'PY'
import os, struct, sys, zlib
plain, packed = sys.argv[1:3]

def local(name, method, crc, stored, size, extra=b""):
    return struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, 0, 0x5021, crc, stored, size,
                       len(name), len(extra)) + name + extra

def directory(records, start, count=None):
    body = b"".join(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 20, 0, method, 0, 0x5021, crc, stored,
                                size, len(name), 0, 0, 0, 0, 0o100644 << 16, offset) + name
                    for name, method, crc, stored, size, offset in records)
    count = len(records) if count is None else count
    return body + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, count, count, len(body), start, 0)

def save(folder, name, data):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)

zeros = bytes(64 << 10)
squeeze = zlib.compressobj(9, zlib.DEFLATED, -15)
deflated = squeeze.compress(zeros) + squeeze.flush()
crc = zlib.crc32(zeros)
one = local(b"f000", 8, crc, len(deflated), len(zeros)) + deflated
save(plain, "overlap-one-record.zip",
     one + directory([(b"f%03d" % i, 8, crc, len(deflated), len(zeros), 0) for i in range(100)], len(one)))

# Each entry's stored data runs on over the headers that follow it.
tail, records = b"k" * 4096, []
for i in reversed(range(8)):
    name = b"q%03d" % i
    records.insert(0, [name, 0, zlib.crc32(tail), len(tail), len(tail), 0])
    tail = local(name, 0, zlib.crc32(tail), len(tail), len(tail)) + tail
for i in range(1, len(records)):
    records[i][5] = records[i - 1][5] + 30 + len(records[i - 1][0])
save(plain, "overlap-quoted.zip", tail + directory(records, len(tail)))

body, records = b"", []
for name in (b"e0", b"e1", b"e2"):
    data = b"data of " + name
    records.append((name, 0, zlib.crc32(data), len(data), len(data), len(body)))
    body += local(name, 0, zlib.crc32(data), len(data), len(data)) + data
save(plain, "count-zero.zip", body + directory(records, len(body), count=0))

with open(os.path.join(packed, "velazip.vz"), "rb") as f:
    archive = f.read()
end = archive.rindex(b"PK\x05\x06")
start, = struct.unpack_from("<I", archive, end + 16)
# The first file entry's size text, its first digit changed.
at = 0
while True:
    at = archive.index(b"PK\x03\x04", at)
    name_length, extra_length = struct.unpack_from("<HH", archive, at + 26)
    if extra_length > 1:
        break
    at += 30 + name_length
text = at + 30 + name_length
damaged = bytearray(archive)
damaged[text] = ord("9") if damaged[text] != ord("9") else ord("1")
save(packed, "damaged-size-text.vz", bytes(damaged))
# That entry's central record repeated under new names.
record = archive.index(b"PK\x01\x02", start)
while struct.unpack_from("<I", archive, record + 42)[0] != at:
    record = archive.index(b"PK\x01\x02", record + 4)
name_length, extra_length, comment_length = struct.unpack_from("<HHH", archive, record + 28)
central = archive[record:record + 46 + name_length + extra_length + comment_length]
many = b"".join(central[:46] + (b"m%d" % i).rjust(name_length, b"m")[-name_length:] + central[46 + name_length:]
                for i in range(50))
save(packed, "overlap-one-record.vz",
     archive[:start] + many + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 50, 50, len(many), start, 0))
save(packed, "prefixed.vz", b"M" + archive)
PY

# The Deflate64 decoder's seeds: two bytes choosing the input and output
# pieces, then a raw stream: the three 7zz wrote into the test fixture, one
# made by hand that uses length code 285 and distance code 31 to their ends,
# and damaged ones (cut short, a byte changed, an over-subscribed code length
# code, a stored block whose length and complement disagree).
mkdir -p "$seeds/deflate64"
python3 - "$seeds/deflate64" "$root/tests/fixtures/deflate64/deflate64.zip" <<'PY'
import os, struct, sys
folder, fixture = sys.argv[1], sys.argv[2]
archive = open(fixture, "rb").read()

streams, at = {}, 0
while archive[at:at + 4] == b"PK\x03\x04":
    stored, = struct.unpack_from("<I", archive, at + 18)
    name_length, extra_length = struct.unpack_from("<HH", archive, at + 26)
    name = archive[at + 30:at + 30 + name_length].decode()
    data = at + 30 + name_length + extra_length
    streams[name] = archive[data:data + stored]
    at = data + stored

class Bits:
    def __init__(self):
        self.value, self.count = 0, 0
    def put(self, value, count):  # from the low bit
        self.value |= value << self.count
        self.count += count
        return self
    def code(self, code, length):  # from the first bit
        return self.put(int(format(code, "0%db" % length)[::-1], 2), length)
    def align(self):
        self.count += -self.count % 8
        return self
    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")

def save(name, pieces, stream):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(pieces) + stream)

save("7zz-tiny", (0, 0), streams["tiny.txt"])
save("7zz-text", (0, 7), streams["text.txt"])
save("7zz-far", (61, 0), streams["far.bin"])
# 300 stored bytes, then a fixed block: length 65538 (285 and 16 one bits)
# at distance 300 (code 16, extra 43), and the end of the block.
reach = Bits().put(0, 1).put(0, 2).align().put(300, 16).put(~300 & 0xFFFF, 16)
for i in range(300):
    reach.put(i * 7 & 0xFF, 8)
reach.put(1, 1).put(1, 2).code(0xC5, 8).put(0xFFFF, 16).code(16, 5).put(43, 7).code(0, 7)
save("longest-match", (3, 200), reach.bytes())
text = streams["text.txt"]
save("cut-short", (0, 0), text[:len(text) // 2])
changed = bytearray(text)
changed[len(text) // 3] ^= 0x10
save("byte-changed", (5, 0), bytes(changed))
over = Bits().put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(15, 4)
for _ in range(19):
    over.put(1, 3)
save("over-subscribed", (0, 0), over.bytes() + b"\0" * 8)
save("stored-complement", (1, 1), bytes([1, 3, 0, 0x12, 0x34, 1, 2, 3]))
PY

# Entries of the other methods plain extraction decodes (bzip2, LZMA with and
# without the flag that announces its end marker, xz, zstd) and hostile ones
# of each: a bzip2 stream of 64 MiB of zeros stated as 1000 bytes, LZMA
# headers that lie (a wrong properties size, a 4 GiB dictionary stated for
# 3 GiB of data), a zstd frame asking for a 2 GiB window, and streams cut
# short. (Runs on its own: it reads nothing the sections above wrote.)
python3 - "$seeds/plain_extraction" "$seeds/zip_reader" <<'PY'
import bz2, lzma, os, struct, subprocess, sys, zlib
plain, direct = sys.argv[1:3]

def archive(entries):
    """entries: (name, method, flags, stored bytes, stated size, CRC-32)."""
    body = b""
    central = b""
    for name, method, flags, data, size, crc in entries:
        name = name.encode()
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x0314, 63, flags, method, 0, 0x5021, crc,
                               len(data), size, len(name), 0, 0, 0, 0, 0o100644 << 16, len(body)) + name
        body += struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, flags, method, 0, 0x5021, crc, len(data), size,
                            len(name), 0) + name + data
    return body + central + struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central),
                                        len(body), 0)

def save(folder, name, entries):
    with open(os.path.join(folder, name), "wb") as f:
        f.write(archive(entries))

def zip_lzma(data):
    # The zip form: version 9.20, properties size 5, the properties (lc 3,
    # lp 0, pb 2, a 64 KiB dictionary), raw LZMA1 with its end marker.
    filters = [{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}]
    raw = lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters)
    return b"\x09\x14\x05\x00\x5d" + struct.pack("<I", 1 << 16) + raw

def zstd(data):
    return subprocess.run(["zstd", "-q", "-c"], input=data, stdout=subprocess.PIPE, check=True).stdout

text = b"".join(b"%06d the quick brown fox jumps over the lazy dog\n" % i for i in range(2000))
crc = zlib.crc32(text)
short = b"short entry\n"
methods = {
    "bzip2": (12, 0, bz2.compress(text)),
    "lzma": (14, 2, zip_lzma(text)),
    "xz": (95, 0, lzma.compress(text, format=lzma.FORMAT_XZ)),
    "zstd": (93, 0, zstd(text)),
}
for label, (method, flags, data) in methods.items():
    small = {12: bz2.compress(short), 14: zip_lzma(short), 95: lzma.compress(short, format=lzma.FORMAT_XZ),
             93: zstd(short)}[method]
    entries = [("a.txt", method, flags, data, len(text), crc), ("b.txt", method, 0, small, len(short),
                                                                 zlib.crc32(short))]
    save(plain, "method-%s.zip" % label, entries)
    save(direct, "method-%s.zip" % label, entries)
    save(plain, "method-%s-cut.zip" % label, [("a.txt", method, flags, data[:len(data) // 2], len(text), crc)])

zeros = bytes(64 << 20)
save(plain, "bzip2-bomb.zip", [("bomb", 12, 0, bz2.compress(zeros), 1000, zlib.crc32(zeros[:1000]))])
lzma_data = zip_lzma(text)
save(plain, "lzma-properties-size.zip",
     [("a.txt", 14, 2, lzma_data[:2] + b"\x06\x00" + lzma_data[4:], len(text), crc)])
save(plain, "lzma-huge-dictionary.zip",
     [("a.txt", 14, 2, lzma_data[:5] + b"\xff\xff\xff\xff" + lzma_data[9:], 0xC0000000, crc)])
# Window descriptor exponent 21: 1 << (10 + 21) bytes; one empty last block.
save(plain, "zstd-2gib-window.zip", [("a.txt", 93, 0, b"\x28\xb5\x2f\xfd\x00\xa8\x01\x00\x00", 100, crc)])
PY
