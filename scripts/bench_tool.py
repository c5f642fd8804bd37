#!/usr/bin/env python3
"""Helper of scripts/benchmark.sh: makes the generated corpora and times the jobs.

  bench_tool.py generate CACHE SCALE [NAME...]
                                          the corpora under CACHE (made once; SCALE
                                          1 full size, 0.1 for a quick check), all
                                          of them or the ones named
  bench_tool.py run VELAZIP WORK PARENT NAME RUNS [CPUS]
                                          every job on the tree PARENT/NAME; prints
                                          one Markdown table and the packed-pack
                                          ratios to 7zz, exits 1 on a failed
                                          command or an unpacked tree that differs;
                                          CPUS (a taskset list such as 0-3) limits
                                          every command to those processors;
                                          BENCH_RESULTS names a file the velazip
                                          ratios are appended to, one JSON a line,
                                          and BENCH_JOBS (a comma-separated list of
                                          job names) picks jobs
  bench_tool.py chart RESULTS PNG         draws the ratios of RESULTS as bars, one
                                          a job and peer, with 1.0 marked

The corpora come from fixed seeds, so every rerun (and every machine with the same
Python) sees the same bytes. Peak RSS comes from /usr/bin/time, which runs each
command as its own small process, so the figure is the command's alone.
"""
import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

GENERATOR_VERSION = "1"
MIB = 1024 * 1024

WORDS = ("the of and to in is for on that with static const return if else while int "
         "char void struct size_t uint8_t uint32_t std string vector buffer offset length "
         "entry archive folder stream header block count index value error result name "
         "#include #define namespace class public private template auto nullptr true false "
         "{ } ( ) ; = == != < > + - * / -> :: // /* */ 0 1 2 16 32 64 0xff 0x00").split()


def text_bytes(rng, size):
    """Source-like text: words from a small vocabulary in lines of varied length."""
    out = bytearray()
    while len(out) < size:
        words = rng.choices(WORDS, k=4096)
        pos = 0
        lines = []
        while pos < len(words):
            n = rng.randint(2, 14)
            lines.append("    " * rng.randint(0, 3) + " ".join(words[pos:pos + n]))
            pos += n
        out += ("\n".join(lines) + "\n").encode()
    return bytes(out[:size])


# Machine-code-like bytes: random bytes folded onto a skewed alphabet, so they
# compress a little, as object code does.
_CODE_ALPHABET = bytes([0x00] * 60 + [0xff] * 12
                       + [0x48, 0x89, 0x8b, 0xe8, 0xc3, 0x0f, 0x85, 0x84, 0x74, 0x75, 0x83, 0xc7, 0x45, 0x24] * 8)
_CODE_TABLE = _CODE_ALPHABET + bytes(range(len(_CODE_ALPHABET), 256))


def library_bytes(rng, size):
    """A static-library-like file: member headers, symbol-name tables and code."""
    out = bytearray(b"!<arch>\n")
    member = 0
    while len(out) < size:
        out += b"obj%06d.o/     0           0     0     644     " % member
        out += b"\x7fELF\x02\x01\x01" + bytes(9)
        names = rng.choices(WORDS, k=rng.randint(20, 400))
        out += b"\0".join(("_Z%d%s" % (len(w), w)).encode() for w in names)
        out += rng.randbytes(rng.randint(4096, 256 * 1024)).translate(_CODE_TABLE)
        member += 1
    return bytes(out[:size])


def mixed_bytes(rng, size):
    """Text with random stretches between its parts."""
    out = bytearray()
    while len(out) < size:
        out += text_bytes(rng, rng.randint(4096, MIB))
        out += rng.randbytes(rng.randint(1024, 256 * 1024))
    return bytes(out[:size])


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_source(rng, root, scale):
    write(os.path.join(root, "lib", "libbundle.a"), library_bytes(rng, int(45_000_000 * scale)))
    for i in range(int(3000 * scale)):
        depth = rng.randint(1, 4)
        folder = os.path.join(root, *("module%02d" % rng.randint(0, 11) for _ in range(depth)))
        size = int(2 ** rng.uniform(7, 17.5))  # 128 B to about 185 KB
        write(os.path.join(folder, "file%05d.%s" % (i, rng.choice(("c", "h", "cpp", "txt")))),
              text_bytes(rng, size))


def make_mixed(rng, root, scale):
    write(os.path.join(root, "mixed.dat"), mixed_bytes(rng, int(100_000_000 * scale)))


def make_small(rng, root, scale):
    folders = max(1, int(100 * scale))
    for i in range(int(10_000 * scale)):
        write(os.path.join(root, "dir%03d" % (i % folders), "note%05d.txt" % i), text_bytes(rng, 1024))


def make_random(rng, root, scale):
    write(os.path.join(root, "random.bin"), rng.randbytes(int(100_000_000 * scale)))


def make_tiny(rng, root, scale):
    """200,000 files of 100 bytes in 1,000 folders: where per-file costs show."""
    text = text_bytes(rng, 4 * MIB)
    count = int(200_000 * scale)
    folders = max(1, count // 200)
    for i in range(count):
        at = rng.randrange(len(text) - 100)
        write(os.path.join(root, "d%04d" % (i % folders), "t%06d.txt" % i), text[at:at + 100])


def make_ten(rng, root, scale):
    """One mixed file of 10 MiB: a file of a few segments."""
    write(os.path.join(root, "ten.dat"), mixed_bytes(rng, int(10 * MIB * scale)))


def make_big(rng, root, scale):
    """One large mixed file, BENCH_BIG_MB megabytes (500 unless told)."""
    size = int(int(os.environ.get("BENCH_BIG_MB", "500")) * 1_000_000 * scale)
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "big.dat"), "wb") as f:
        while size > 0:
            block = mixed_bytes(rng, min(size, 64 * MIB))
            f.write(block)
            size -= len(block)


CORPORA = [("source", make_source, 1), ("mixed", make_mixed, 2), ("small", make_small, 3),
           ("random", make_random, 4), ("tiny", make_tiny, 5), ("ten", make_ten, 6), ("big", make_big, 7)]


def generate(cache, scale, names=None):
    os.makedirs(cache, exist_ok=True)
    for name, make, seed in CORPORA:
        if names and name not in names:
            continue
        root = os.path.join(cache, name)
        stamp = os.path.join(cache, name + ".done")  # beside the tree: plain mode leaves out dot-names
        if os.path.exists(stamp) and open(stamp).read() == GENERATOR_VERSION:
            continue
        shutil.rmtree(root, ignore_errors=True)
        print("generating corpus %s ..." % name, file=sys.stderr, flush=True)
        make(random.Random(seed), root, scale)
        with open(stamp, "w") as f:
            f.write(GENERATOR_VERSION)


class Job:
    """One tool in one job: the command, its folder, what it writes, and which
    unpacked folder (if any) must equal the source afterwards."""

    def __init__(self, job, tool, argv, cwd, output, compare=None, peer=True, stdout=None):
        self.job, self.tool, self.argv, self.cwd = job, tool, argv, cwd
        self.output, self.compare, self.peer = output, compare, peer
        self.stdout = stdout  # the file the command writes to standard output, if any
        self.walls, self.rss = [], []


def single_file(tree):
    """The one file's name when the tree is a folder holding one file, else None."""
    names = os.listdir(tree)
    if len(names) == 1 and os.path.isfile(os.path.join(tree, names[0])):
        return names[0]
    return None


def gzip_jobs(work, tree):
    """pigz and libdeflate-gunzip on a single-file tree: what deflate itself
    reaches, beside the zip tools. The file is packed as .gz, and unpacked
    into a folder of its own under the same name, to be compared like a tree.
    Empty lists for any other tree."""
    name = single_file(tree)
    if name is None:
        return [], []
    w = lambda f: os.path.join(work, f)
    source = os.path.join(tree, name)
    gz = w("pigz.gz")
    pack = [Job("pack plain", "pigz -6 (.gz)", ["pigz", "-6", "-c", source], work, gz, stdout=gz)]
    xz = w("xz.xz")
    # xz on as many threads as the processors it may use (-T0 follows taskset).
    pack.append(Job("pack packed", "xz -6 -T0", ["xz", "-6", "-T0", "-c", source], work, xz, stdout=xz))
    unpack = [Job("unpack plain", tool, argv + [gz], work, w(folder), w(folder), stdout=w(folder + "/" + name))
              for tool, argv, folder in (("libdeflate-gunzip (.gz)", ["libdeflate-gunzip", "-c"], "out-libdeflate"),
                                         ("pigz -d (.gz)", ["pigz", "-d", "-c"], "out-pigz"))]
    return pack, unpack


def jobs_for(velazip, work, parent, name):
    w = lambda f: os.path.join(work, f)
    lzma2 = ["7zz", "a", "-bd", "-t7z", "-ms=off", "-m0=lzma2:d=16m:fb=32:mf=bt4:mc=32:lc=3:lp=0:pb=2"]
    tree = os.path.join(parent, name)
    gzip_pack, gzip_unpack = gzip_jobs(work, tree)
    xz_pack = [j for j in gzip_pack if j.job == "pack packed"]
    gzip_pack = [j for j in gzip_pack if j.job != "pack packed"]
    return [
        [Job("pack plain", "velazip pack", [velazip, "pack", "-q", name, w("plain.zip")], parent,
             w("plain.zip"), peer=False),
         Job("pack plain", "zip -r -6", ["zip", "-r", "-6", "-q", w("zip.zip"), name], parent, w("zip.zip")),
         Job("pack plain", "7zz a -tzip -mx5", ["7zz", "a", "-bd", "-tzip", "-mx5", w("7zz.zip"), name],
             parent, w("7zz.zip"))] + gzip_pack,
        [Job("pack packed", "velazip pack --packed", [velazip, "pack", "--packed", "-q", name,
                                                       w("packed.zip")], parent, w("packed.zip"), peer=False),
         Job("pack packed", "7zz a lzma2 -mmt2", lzma2 + ["-mmt2", w("lzma2.7z"), "."], tree, w("lzma2.7z")),
         Job("pack packed", "7zz a lzma2 -mmt", lzma2 + ["-mmt", w("lzma2-mt.7z"), "."], tree,
             w("lzma2-mt.7z"))] + xz_pack,
        [Job("unpack plain", "velazip unpack", [velazip, "unpack", "-q", w("plain.zip"), w("out-velazip")],
             work, w("out-velazip"), w("out-velazip/" + name), peer=False),
         Job("unpack plain", "unzip -q", ["unzip", "-q", w("zip.zip"), "-d", w("out-unzip")], work,
             w("out-unzip"), w("out-unzip/" + name)),
         Job("unpack plain", "7zz x (zip)", ["7zz", "x", "-bd", "-o" + w("out-7zzip"), w("zip.zip")], work,
             w("out-7zzip"), w("out-7zzip/" + name))] + gzip_unpack,
        [Job("unpack packed", "velazip unpack", [velazip, "unpack", "-q", w("packed.zip"), w("out-packed")],
             work, w("out-packed"), w("out-packed"), peer=False),
         Job("unpack packed", "7zz x (7z -mmt2)", ["7zz", "x", "-bd", "-o" + w("out-7z"), w("lzma2.7z")],
             work, w("out-7z"), w("out-7z")),
         Job("unpack packed", "7zz x (7z -mmt)", ["7zz", "x", "-bd", "-o" + w("out-7z-mt"), w("lzma2-mt.7z")],
             work, w("out-7z-mt"), w("out-7z-mt"))],
    ]


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def run_once(job, tree, cpus=None):
    """Runs the command once from a clean output, on the processors cpus (a
    taskset list) when given; returns an error text or None."""
    remove(job.output)
    if job.stdout:
        os.makedirs(os.path.dirname(job.stdout), exist_ok=True)
    with tempfile.NamedTemporaryFile("r") as report, open(job.stdout or os.devnull, "wb") as out:
        start = time.perf_counter()
        limit = ["taskset", "-c", cpus] if cpus else []  # taskset runs the command in its own process
        done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report.name] + limit + job.argv, cwd=job.cwd,
                              stdout=out, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
        lines = report.read().split()
    if done.returncode != 0:
        return "%s exited with %d: %s" % (job.tool, done.returncode, done.stderr.decode(errors="replace")[-500:])
    job.walls.append(wall)
    job.rss.append(int(lines[-1]) / 1024)
    if job.compare:
        diff = subprocess.run(["diff", "-r", tree, job.compare], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if diff.returncode != 0:
            return "UNPACKED TREE DIFFERS (%s, %s):\n%s" % (job.tool, job.compare,
                                                            diff.stdout.decode(errors="replace")[:2000])
    return None


def ratio(value, best, digits=2):
    return "%.*f" % (digits, value / best) if best else "-"


def packed_ratios(group):
    """One line: velazip's packed pack against 7zz's LZMA2 at -mmt2 and -mmt."""
    by_tool = {j.tool: j for j in group if j.rss and os.path.exists(j.output)}
    ours, mt2, mt = (by_tool.get(t) for t in ("velazip pack --packed", "7zz a lzma2 -mmt2", "7zz a lzma2 -mmt"))
    if not (ours and mt2 and mt):
        return None
    return ("packed pack, velazip x 7zz: wall %s x -mmt2, %s x -mmt; peak RSS %s x -mmt; size %s x -mmt2"
            % (ratio(ours.wall, mt2.wall), ratio(ours.wall, mt.wall), ratio(ours.peak, mt.peak),
               ratio(ours.size, mt2.size, 4)))


def cpu_list(cpus):
    """The processors of a taskset list such as 0-3,8."""
    numbers = set()
    for part in cpus.split(","):
        first, _, last = part.partition("-")
        numbers.update(range(int(first), int(last or first) + 1))
    return numbers


def record_ratios(group, name, cpus):
    """Prints velazip's ratios to every peer of the job (the figures the goals
    name) and appends them to BENCH_RESULTS when it is set."""
    ours = next((j for j in group if not j.peer and j.rss and os.path.exists(j.output)), None)
    if ours is None:
        return
    cores = len(os.sched_getaffinity(0)) if not cpus else len(cpu_list(cpus))
    for peer in (j for j in group if j.peer and j.rss and os.path.exists(j.output)):
        line = {"cores": cores, "corpus": name, "job": ours.job, "peer": peer.tool,
                "wall": ours.wall / peer.wall if peer.wall else None,
                "rss": ours.peak / peer.peak if peer.peak else None,
                "size": ours.size / peer.size if ours.size and peer.size else None}
        print("ratio, %d cores, %s, %s: velazip x %s: wall %.2f, peak RSS %.2f%s" % (
            cores, name, ours.job, peer.tool, line["wall"], line["rss"],
            ", size %.4f" % line["size"] if line["size"] else ""))
        results = os.environ.get("BENCH_RESULTS")
        if results:
            with open(results, "a") as f:
                f.write(json.dumps(line) + "\n")


def chart(results, png):
    """One horizontal bar a job and peer: velazip's wall time over the peer's,
    1.0 marked; shorter than the line is faster."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    rows = [json.loads(line) for line in open(results) if line.strip()]
    if not rows:
        return
    labels = ["%d cores  %s  %s  x %s" % (r["cores"], r["corpus"], r["job"], r["peer"]) for r in rows]
    values = [r["wall"] or 0 for r in rows]
    fig, ax = plt.subplots(figsize=(11, 0.28 * len(rows) + 1.2))
    colours = ["tab:green" if v <= 1.0 else "tab:red" for v in values]
    ax.barh(range(len(rows)), values, color=colours)
    ax.axvline(1.0, color="black", linewidth=1)
    ax.set_yticks(range(len(rows)), labels, fontsize=7)
    ax.invert_yaxis()
    ax.set_xlabel("velazip wall time / peer's (1.0: as fast; below: faster)")
    for i, v in enumerate(values):
        ax.text(v, i, " %.2f" % v, va="center", fontsize=6)
    fig.tight_layout()
    fig.savefig(png, dpi=110)


def run(velazip, work, parent, name, runs, cpus=None):
    tree = os.path.join(parent, name)
    failures = []
    wanted = [j.strip() for j in os.environ.get("BENCH_JOBS", "").split(",") if j.strip()]
    print("\n### %s: %d files, %d bytes\n" % (name, sum(len(f) for _, _, f in os.walk(tree)),
                                             sum(os.path.getsize(os.path.join(d, x))
                                                 for d, _, f in os.walk(tree) for x in f)))
    packed_line = None
    groups_done = []
    print("| job | tool | wall s | wall x best | peak RSS MB | RSS x best | archive bytes | size x best |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    for group in jobs_for(velazip, work, parent, name):
        if wanted and group[0].job not in wanted:
            continue
        for _ in range(runs):  # the tools of a job take turns, so drift spreads over all of them
            for job in group:
                error = run_once(job, tree, cpus)
                if error:
                    failures.append(error)
        finished = [j for j in group if j.rss and os.path.exists(j.output)]
        for j in finished:
            j.wall = statistics.median(j.walls)
            j.peak = statistics.median(j.rss)
            j.size = None if j.compare else os.path.getsize(j.output)
        peers = [j for j in finished if j.peer]
        best_wall = min((j.wall for j in peers), default=0)
        best_rss = min((j.peak for j in peers), default=0)
        sizes = [j.size for j in peers if j.size is not None]
        best_size = min(sizes, default=0)
        for j in finished:
            print("| %s | %s | %.2f | %s | %.1f | %s | %s | %s |" % (
                j.job, j.tool, j.wall, ratio(j.wall, best_wall), j.peak, ratio(j.peak, best_rss),
                "-" if j.size is None else "{:,}".format(j.size), "-" if j.size is None else ratio(j.size, best_size, 3)))
        if group[0].job == "pack packed":
            packed_line = packed_ratios(group)
        groups_done.append(group)
    if packed_line:
        print("\n%s" % packed_line)
    print()
    for group in groups_done:
        record_ratios(group, name, cpus)
    for failure in failures:
        print("\n!!!!! %s" % failure, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if len(argv) >= 4 and argv[1] == "generate":
        generate(argv[2], float(argv[3]), argv[4:])
        return 0
    if len(argv) == 4 and argv[1] == "chart":
        chart(argv[2], argv[3])
        return 0
    if len(argv) in (7, 8) and argv[1] == "run":
        return run(argv[2], argv[3], argv[4], argv[5], int(argv[6]), argv[7] if len(argv) == 8 else None)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
