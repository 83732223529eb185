#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into fuzz/corpus/<target>/.

    fuzz/make_corpus.py KELZO [OUT_DIR]

KELZO is a built kelzo executable (with the built-in word list beside it,
as the build leaves it); OUT_DIR, when given, takes the place of fuzz/corpus
(fuzz/run.sh writes there the seeds that its fuzzing build's own kelzo
makes, whose small tables code other archives). The seeds are small archives that kelzo makes at
levels 0 to 4 from the first few hundred bytes of the reference inputs in
tests/golden/inputs (text with either dictionary, an x86 DLL, binary data),
archives of several segments (a file cut into pieces across them, a tree
with a subdirectory, links, a FIFO, extended attributes and, as root, a
second owner, and one appended to), a larger tree of the same kinds, both
trees with trailers of the compact version 3, the trailers of all of
them for the trailer target, the filter streams cut out of the level-0
ones, dictionary files, and the small crafted archives of tests/files/bad. Seeds stay small: every decoded
byte costs the fuzzer time at every execution.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
INPUTS = os.path.join(ROOT, "tests", "golden", "inputs")
SMALL_DICT = os.path.join(ROOT, "tests", "golden", "dict", "temp_ZOLB_dicten.dic")
BAD = os.path.join(ROOT, "tests", "files", "bad")

EXTRA_TEXT = ("\nThe QUICK brown fox; THEword (the) caf\u00e9 na\u00efve... "
              "Something over    the lazy dog.\r\nEND\n").encode("utf-8")


def head(name, n):
    with open(os.path.join(INPUTS, name), "rb") as f:
        return f.read(n)


def run(kelzo, args, cwd):
    subprocess.run([kelzo] + args, cwd=cwd, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_archive(kelzo, level, files, small_dict=False, options=()):
    """The archive kelzo makes of files ({name: bytes}) at level; with
    small_dict, from a copy of kelzo that sees only the small dictionary;
    options go in front of the level."""
    work = tempfile.mkdtemp()
    try:
        exe = kelzo
        if small_dict:
            bindir = os.path.join(work, "bin")
            os.mkdir(bindir)
            exe = os.path.join(bindir, "kelzo")
            shutil.copy(kelzo, exe)
            shutil.copy(SMALL_DICT, bindir)
        data = os.path.join(work, "data")
        os.mkdir(data)
        for name, content in files.items():
            path = os.path.join(data, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
            # The trailer records these: fixed, so the seeds are the same every time.
            os.chmod(path, 0o644)
            os.utime(path, (1700000000, 1700000000))
        run(exe, list(options) + ["-%d" % level, "a.kz"] + list(files), data)
        with open(os.path.join(data, "a.kz"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work)


def dress_tree(tree, files, directory):
    """Adds to a tree what its trailer records beside files and links: a
    FIFO in directory, extended attributes on the first of files (a path)
    and on directory (where the file system keeps user.* attributes), and,
    as root, a second owner (nobody, 65534) for the FIFO and that file.
    Returns the FIFO's path."""
    fifo = os.path.join(directory, "queue")
    os.mkfifo(fifo, 0o620)
    try:
        os.setxattr(files[0], "user.mime_type", b"text/plain")
        os.setxattr(files[0], "user.checksum", b"\x00\x01\x02\xff")
        os.setxattr(directory, "user.note", b"kept")
    except OSError:
        pass
    if os.geteuid() == 0:
        for path in (fifo, files[0]):
            os.chown(path, 65534, 65534)
    return fifo


def make_tree_archives(kelzo):
    """Two archives of a small tree (files, one cut into pieces and one a
    copy of another, a subdirectory, a symbolic and a hard link, a FIFO and extended
    attributes, see dress_tree) in segments of four threads, so that the
    trailer has pieces, tree records, owners and attributes; the second with
    a file appended as a segment of its own."""
    work = tempfile.mkdtemp()
    try:
        tree = os.path.join(work, "tree")
        os.makedirs(os.path.join(tree, "sub"))
        files = {
            "notes.txt": head("reference.txt", 300),
            "big.bin": head("zlib1.dll", 400) + head("rear.dbf", 400) + head("gate.tar", 400),
            "sub/poly.py": head("polytools.py", 200),
            "sub/poly-again.py": head("polytools.py", 200),
        }
        for name, content in files.items():
            with open(os.path.join(tree, name), "wb") as f:
                f.write(content)
            os.chmod(os.path.join(tree, name), 0o644)
        os.symlink("../notes.txt", os.path.join(tree, "sub", "link"))
        os.link(os.path.join(tree, "notes.txt"), os.path.join(tree, "sub", "hard.txt"))
        fifo = dress_tree(tree, [os.path.join(tree, "notes.txt")], os.path.join(tree, "sub"))
        for path in (os.path.join(tree, "sub", "link"), fifo, os.path.join(tree, "sub"), tree) + tuple(
                os.path.join(tree, n) for n in files):
            os.utime(path, (1700000000, 1700000000), follow_symlinks=False)
        run(kelzo, ["--xattrs", "-j", "4", "--segment-size=256", "-1", "a.kz", "tree"], work)
        with open(os.path.join(work, "a.kz"), "rb") as f:
            tree_archive = f.read()
        more = os.path.join(work, "more.txt")
        with open(more, "wb") as f:
            f.write(EXTRA_TEXT)
        os.utime(more, (1700000000, 1700000000))
        run(kelzo, ["--append", "a.kz", "more.txt"], work)
        with open(os.path.join(work, "a.kz"), "rb") as f:
            return tree_archive, f.read()
    finally:
        shutil.rmtree(work)


def make_compact_tree_archive(kelzo):
    """A level-0 archive of a tree of directories, links, owners, a FIFO
    and extended attributes (see dress_tree) large enough that its trailer
    is of the compact version 3."""
    work = tempfile.mkdtemp()
    try:
        tree = os.path.join(work, "etc")
        paths = []
        for d in ("alternatives", "init.d", "rc2.d", "ssl/certs", "default"):
            os.makedirs(os.path.join(tree, d))
            paths.append(os.path.join(tree, d))
        for i, name in enumerate(("cron", "ssh", "rsync", "procps", "udev")):
            script = os.path.join(tree, "init.d", name)
            with open(script, "wb") as f:
                f.write(b"#!/bin/sh\n# %s\n" % name.encode())
            os.chmod(script, 0o755)
            for link, target in (("rc2.d/S0%d%s" % (i + 1, name), "../init.d/" + name),
                                 ("alternatives/" + name, "/usr/bin/" + name),
                                 ("ssl/certs/%08x.0" % (0x1e08bfd1 + i), name.upper() + ".pem")):
                os.symlink(target, os.path.join(tree, link))
                paths.append(os.path.join(tree, link))
            paths.append(script)
        os.link(os.path.join(tree, "init.d", "cron"), os.path.join(tree, "default", "cron"))
        paths.append(dress_tree(tree, [os.path.join(tree, "init.d", "ssh")], os.path.join(tree, "default")))
        for path in paths + [os.path.join(tree, "ssl"), tree]:
            os.utime(path, (1700000000, 1700000000), follow_symlinks=False)
        run(kelzo, ["--xattrs", "-0", "a.kz", "etc"], work)
        with open(os.path.join(work, "a.kz"), "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work)


def last_trailer(archive):
    """The last trailer of an archive up to its closing fields, or None."""
    if len(archive) < 20 or archive[-8:] != b"KZTRAILR":
        return None
    length = int.from_bytes(archive[-20:-16], "big")
    if length < 20 or length > len(archive):
        return None
    return archive[len(archive) - length:-20]


def level0_streams(archive):
    """(kind, size, stream) of each file of a level-0 archive."""
    header_end = archive.index(b"\x1a")
    lines = archive[:header_end].split(b"\r\n")[1:-1]
    pos = header_end + 1
    out = []
    for line in lines:
        size = int(line.split(b"\t")[0])
        kind = archive[pos]
        pos += 1
        if kind in (3, 4):
            length = int.from_bytes(archive[pos:pos + 4], "big")
        elif kind == 2:
            length = size + 8
        else:
            length = size
        out.append((kind, size, archive[pos:pos + length]))
        pos += length
    return out


def main():
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    kelzo = os.path.abspath(sys.argv[1])
    out_dir = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else os.path.join(HERE, "corpus")
    text = head("reference.txt", 200) + EXTRA_TEXT
    mixed = {
        "notes.txt": text,
        "prog.dll": head("zlib1.dll", 300),
        "rear.dbf": head("rear.dbf", 120),
        "empty.tar": b"",
        "sub/dir/gate.tar": head("gate.tar", 64) * 3,
    }
    small_text = {"poly.py": head("polytools.py", 160), "providers.xml": head("providers.xml", 160)}
    seeds = {t: {} for t in ("extract_archive", "list_archive", "test_archive", "text_decoder",
                             "x86_decoder", "dictionary_file")}

    for level in range(5):
        seeds["extract_archive"]["mixed-L%d.kz" % level] = make_archive(kelzo, level, mixed)
    for level in (0, 1, 4):
        seeds["extract_archive"]["small-dict-L%d.kz" % level] = make_archive(kelzo, level, small_text, True)
    seeds["extract_archive"]["code-L2.kz"] = make_archive(kelzo, 2, {"stb_image.h": head("stb_image.h", 250)})
    seeds["extract_archive"]["reference-L3.kz"] = make_archive(kelzo, 3, {"reference.txt": text})
    # Two segments, a file cut into pieces across them.
    seeds["extract_archive"]["segments-L1.kz"] = make_archive(
        kelzo, 1, mixed, options=("-j", "2", "--segment-size=400"))
    # A tree in several segments with pieces, tree records and owners, and
    # the same with a segment appended.
    tree, appended = make_tree_archives(kelzo)
    seeds["extract_archive"]["tree-segments-L1.kz"] = tree
    seeds["extract_archive"]["tree-appended-L1.kz"] = appended
    compact = make_compact_tree_archive(kelzo)
    seeds["extract_archive"]["tree-compact-L0.kz"] = compact
    # A byte more in the first file's stored bytes: the trailer is intact but
    # the lengths no longer add up, and extraction still makes the links.
    grown_at = compact.index(b"\x1a") + 6
    seeds["extract_archive"]["tree-compact-grown-L0.kz"] = compact[:grown_at] + b"x" + compact[grown_at:]
    for name in sorted(os.listdir(BAD)):
        path = os.path.join(BAD, name)
        if name.endswith(".kz") and os.path.getsize(path) < 200:
            with open(path, "rb") as f:
                seeds["extract_archive"]["bad-" + name] = f.read()

    seeds["list_archive"] = dict(seeds["extract_archive"])
    seeds["test_archive"] = dict(seeds["extract_archive"])
    for name in ("truncated-file-L1.kz", "truncated-trailer.kz"):
        path = os.path.join(BAD, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                seeds["list_archive"]["bad-" + name] = f.read()

    # The trailers of those archives, without the closing fields the
    # trailer target adds (versions 1, 2 and 3).
    seeds["trailer_decoder"] = {}
    for name, archive in seeds["list_archive"].items():
        trailer = last_trailer(archive)
        if trailer is not None:
            seeds["trailer_decoder"][name.replace(".kz", ".trailer")] = trailer

    streams = level0_streams(seeds["extract_archive"]["mixed-L0.kz"])
    streams += level0_streams(seeds["extract_archive"]["small-dict-L0.kz"])
    for i, (kind, size, stream) in enumerate(streams):
        if kind in (3, 4):
            seeds["text_decoder"]["stream-%d" % i] = size.to_bytes(2, "big") + stream
            seeds["text_decoder"]["stream-%d-short" % i] = (size // 2).to_bytes(2, "big") + stream[: len(stream) // 2]
            seeds["text_decoder"]["stream-%d-carried" % i] = (0x8000 | size).to_bytes(2, "big") + stream
        elif kind == 2:
            seeds["x86_decoder"]["stream-%d" % i] = size.to_bytes(3, "big") + stream
            seeds["x86_decoder"]["stream-%d-long" % i] = (size + 20).to_bytes(3, "big") + stream

    with open(SMALL_DICT, "rb") as f:
        small_dict = f.read()
    with open(os.path.join(os.path.dirname(kelzo), "temp_ZOLB_dict1.dic"), "rb") as f:
        builtin = f.read()
    builtin_head = builtin[: builtin.index(b"\n", 3000) + 1]
    # Charsets: Latin-1 capitals and small letters as charset 0's extra
    # letters, and a second pair for charset 1.
    charsets = b"80000\r\n\xc0\xc1\xc2\xc9\r\n\xe0\xe1\xe2\xe9\r\nABCD\r\nabcd\r\n" + b"\r\n" * 8
    charset_dict = charsets + b"the\r\nof\r\n\xe9t\xe9\r\ncaf\xe9\r\nword\r\n"
    text_prefix = text[:240]
    for name, d in (("small", small_dict), ("builtin-head", builtin_head), ("charsets", charset_dict)):
        seeds["dictionary_file"][name] = bytes([len(text_prefix) // 4]) + text_prefix + d

    for target, files in seeds.items():
        folder = os.path.join(out_dir, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        print("%-16s %3d seeds %7d bytes" % (target, len(files), sum(len(d) for d in files.values())))


if __name__ == "__main__":
    main()
