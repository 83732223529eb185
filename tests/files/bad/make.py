#!/usr/bin/env python3
"""Writes the damaged and hostile archives of this folder.

    tests/files/bad/make.py [KELZO]

Every archive is built byte by byte here, or cut from a reference archive in
tests/golden/archives, so the files come out the same on every run. KELZO
(a built kelzo executable) is needed only for the archives that must carry
what kelzo itself writes after the coded stream; without it those are kept
as they are. README.md says what each file is and what extracting it must
give; tests/e2e/test_bad_archives.cpp checks that.
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
GOLDEN = os.path.join(HERE, "..", "..", "golden", "archives")


def header(level, entries, end=b"\x1a"):
    """Magic line, one "<size>\\t<name>\\r\\n" per entry, then end."""
    out = b"kelzo -" + str(level).encode() + b"\r\n"
    for size, name in entries:
        out += str(size).encode() + b"\t" + name + b"\r\n"
    return out + end


def be32(n):
    return (n & 0xFFFFFFFF).to_bytes(4, "big")


def text_stream(body, main_suffix=b"1", sh_suffix=b"", charset=0, length=None):
    """A transformed text stream: L, the option bytes (dictionary and text
    mode on, capitals and punctuation off), the charset, the two dictionary
    name suffixes, the body and four zero bytes. length replaces the true L."""
    rest = bytes([0x4B, 0x00, charset, len(sh_suffix)]) + sh_suffix
    rest += bytes([len(main_suffix)]) + main_suffix + body + b"\0\0\0\0"
    true_length = 4 + len(rest)
    return be32(true_length if length is None else length) + rest


# XXH64 (seed 0), the checksum of kelzo's trailer, for the archives that
# carry one.
P1, P2, P3 = 11400714785074694791, 14029467366897019727, 1609587929392839161
P4, P5 = 9650029242287828579, 2870177450012600261
M64 = (1 << 64) - 1


def xxh64(data):
    def rotl(x, r):
        return ((x << r) | (x >> (64 - r))) & M64

    def rnd(acc, lane):
        return (rotl((acc + lane * P2) & M64, 31) * P1) & M64

    def lane(at, width=8):
        return int.from_bytes(data[at:at + width], "little")

    n, i = len(data), 0
    if n >= 32:
        v = [(P1 + P2) & M64, P2, 0, (-P1) & M64]
        while i + 32 <= n:
            v = [rnd(v[k], lane(i + 8 * k)) for k in range(4)]
            i += 32
        h = (rotl(v[0], 1) + rotl(v[1], 7) + rotl(v[2], 12) + rotl(v[3], 18)) & M64
        for k in range(4):
            h = ((h ^ rnd(0, v[k])) * P1 + P4) & M64
    else:
        h = P5
    h = (h + n) & M64
    while i + 8 <= n:
        h = (rotl(h ^ rnd(0, lane(i)), 27) * P1 + P4) & M64
        i += 8
    if i + 4 <= n:
        h = (rotl(h ^ ((lane(i, 4) * P1) & M64), 23) * P2 + P3) & M64
        i += 4
    while i < n:
        h = (rotl(h ^ ((data[i] * P5) & M64), 11) * P1) & M64
        i += 1
    h = ((h ^ (h >> 33)) * P2) & M64
    h = ((h ^ (h >> 29)) * P3) & M64
    return h ^ (h >> 32)


def be(n, width):
    return (n & ((1 << (8 * width)) - 1)).to_bytes(width, "big")


DIRECTORY, SYMBOLIC_LINK, HARD_LINK = 1, 2, 3


def with_tree(files, tree, more=b""):
    """A level-0 archive of files ((name, bytes) pairs) with a version-2
    trailer whose TREE section holds tree ((type, name, target) triples) and
    whose OWNR section gives everything one owner, as kelzo lays them out.
    more, when given, is a last section of its own (tag and body)."""
    head = header(0, [(len(data), name) for name, data in files])
    coded = b"".join(b"\x00" + data for _, data in files)
    t = b"KZTR" + bytes([2, 0]) + be(len(head), 8) + be(xxh64(head), 8) + be(len(coded), 8)
    t += be(len(files), 4)
    for _, data in files:
        t += be(xxh64(data), 8) + be(0o644, 4) + be(1700000000, 8) + be(0, 4)
    t += be(0, 2)  # no dictionaries
    body = be(len(tree), 4)
    for kind, name, target in tree:
        mode = 0o755 if kind == DIRECTORY else 0o777 if kind == SYMBOLIC_LINK else 0o644
        body += bytes([kind]) + be(mode, 4) + be(1700000000, 8) + be(0, 4)
        # Each name whole: nothing shared with the previous one.
        body += be(0, 2) + be(len(name), 2) + name + be(len(target), 2) + target
    owners = be(1, 2) + be(0, 4) + be(0, 4) + b"\x04root\x04root"
    owners += be(len(files) + len(tree), 4) + be(0, 2) * (len(files) + len(tree))
    t += be(3 if more else 2, 2) + b"OWNR" + be(len(owners), 4) + owners
    t += b"TREE" + be(len(body), 4) + body
    if more:
        t += more[:4] + be(len(more) - 4, 4) + more[4:]
    t += be(len(t) + 20, 4)
    t += be(xxh64(t), 8) + b"KZTRAILR"
    return head + coded + t


def with_xattrs(files, xattrs):
    """A level-0 archive of files ((name, bytes) pairs) with a version-2
    trailer whose only section, XATR, holds xattrs ((entry, name, value
    size, value) records, the size apart so that it can lie)."""
    head = header(0, [(len(data), name) for name, data in files])
    coded = b"".join(b"\x00" + data for _, data in files)
    t = b"KZTR" + bytes([2, 0]) + be(len(head), 8) + be(xxh64(head), 8) + be(len(coded), 8)
    t += be(len(files), 4)
    for _, data in files:
        t += be(xxh64(data), 8) + be(0o644, 4) + be(1700000000, 8) + be(0, 4)
    t += be(0, 2)  # no dictionaries
    body = be(len(xattrs), 4)
    for entry, name, size, value in xattrs:
        body += be(entry, 4) + bytes([len(name)]) + name + be(size, 4) + value
    t += be(1, 2) + b"XATR" + be(len(body), 4) + body
    t += be(len(t) + 20, 4)
    t += be(xxh64(t), 8) + b"KZTRAILR"
    return head + coded + t


# A file capability of version 2 (cap_net_bind_service, permitted), as
# setcap writes it.
CAPABILITY_V2 = bytes.fromhex("01000002" "00040000" "00000000" "00000000" "00000000")


def cut_golden(name, keep_after_header):
    data = open(os.path.join(GOLDEN, name), "rb").read()
    return data[: data.index(b"\x1a") + 1 + keep_after_header]


def with_kelzo_trailer(kelzo):
    """A level-0 archive of one small file as kelzo writes it, cut inside
    what follows the last file's bytes. None when no executable is given."""
    if kelzo is None:
        return None
    work = tempfile.mkdtemp()
    try:
        path = os.path.join(work, "t.dbf")
        with open(path, "wb") as f:
            f.write(b"trailer case\n")
        # The trailer records these: fixed, so the archive is the same every time.
        os.chmod(path, 0o644)
        os.utime(path, (1700000000, 1700000000))
        subprocess.run([kelzo, "-0", "a.kz", "t.dbf"], cwd=work, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        data = open(os.path.join(work, "a.kz"), "rb").read()
    finally:
        shutil.rmtree(work)
    end_of_file = data.index(b"\x1a") + 1 + 1 + len(b"trailer case\n")
    if len(data) <= end_of_file + 8:
        return None  # this kelzo writes nothing after the coded stream
    return data[: end_of_file + (len(data) - end_of_file) // 2]


def archives(kelzo):
    a = {}
    a["wrong-magic.kz"] = b"kelzo +0\r\n3\tm.txt\r\n\x1a\x00abc"
    a["no-1a.kz"] = header(0, [(3, b"n.txt")], end=b"") + b"\x00abc"
    a["truncated-header.kz"] = b"kelzo -0\r\n3\tn.t"
    a["negative-size.kz"] = header(0, [(3, b"first.txt"), (-5, b"neg.txt"), (3, b"after.txt")]) + \
        b"\x00abc\x00def\x00ghi"
    # 2^32 + 5: read as 32 bits it would be a plausible 5.
    a["huge-size.kz"] = header(0, [(4294967301, b"huge.txt")]) + b"\x00hello"
    a["sizes-past-2g.kz"] = header(0, [(2000000000, b"big1"), (2000000000, b"big2")]) + b"\x00ab"
    # 28 bytes that claim 2,000,000,000 bytes of one file, stored plain.
    a["level0-2g.kz"] = header(0, [(2000000000, b"x")]) + b"\x00ab"
    # The same at level 1 in 32 bytes: a decoder can make bytes from nothing.
    a["level1-2g.kz"] = header(1, [(2000000000, b"x")]) + b"\x00\x11\x22\x33\x44\x55\x66"
    # Level 4 and an empty name, which cannot be created, so the data is skipped.
    a["level4-2g-empty-name.kz"] = header(4, [(2000000000, b"")]) + b"\x00\x11\x22\x33\x44\x55\x66\x77"
    # Text streams, at level 0 so the coded stream is the stream itself.
    a["text-absurd-length.kz"] = header(0, [(100, b"t.txt")]) + b"\x04" + \
        text_stream(b"hello world", length=0xFFFFFFF0)
    # Word 500 of a 199-word dictionary (the small one of tests/golden/dict).
    a["text-code-past-table.kz"] = header(0, [(20, b"t.txt")]) + b"\x04" + \
        text_stream(b"ab \xd5\x93 cd", main_suffix=b"en")
    escapes = b"\x1b]0;owned\x07\x1b[2J\x9b31m\xc2\x9bX\x1b"
    a["text-suffix-escapes.kz"] = header(0, [(20, b"t.txt")]) + b"\x04" + \
        text_stream(b"hello", main_suffix=escapes)
    a["text-sh-suffix-escapes.kz"] = header(0, [(20, b"t.txt")]) + b"\x04" + \
        text_stream(b"hello", sh_suffix=escapes)
    # Names that are valid file names but hold terminal controls.
    a["name-c1.kz"] = header(0, [(2, b"c1\xc2\x9bname"), (2, b"\x9b2J"), (2, b"esc\x1b[2Jname")]) + \
        b"\x00ab\x00cd\x00ef"
    a["name-nul.kz"] = header(0, [(3, b"abc\x00def")]) + b"\x00xyz"
    # Extracted where "d" is a symbolic link to a directory outside.
    a["symlink-parent.kz"] = header(0, [(2, b"d/x"), (2, b"d/e/y"), (2, b"ok.txt")]) + \
        b"\x00ab\x00cd\x00ef"
    a["directory-names.kz"] = header(0, [(2, b"c/"), (2, b"x5/."), (2, b"ok.txt")]) + \
        b"\x00ab\x00cd\x00ef"
    # Stored links that would lead later names out of the directory: each
    # name below a stored link is refused, and the links are made last.
    a["tree-link-then-file.kz"] = with_tree(
        [(b"d/x", b"ab"), (b"ok.txt", b"ef")],
        [(SYMBOLIC_LINK, b"d", b"../outside"), (DIRECTORY, b"d/made", b""),
         (HARD_LINK, b"d/h", b"ok.txt"), (HARD_LINK, b"h", b"d/x")])
    a["tree-link-to-parent.kz"] = with_tree(
        [(b"up/evil", b"ab"), (b"ok.txt", b"ef")],
        [(SYMBOLIC_LINK, b"up", b".."), (DIRECTORY, b"up/outside/made", b""),
         (SYMBOLIC_LINK, b"up/outside/l", b"x")])
    a["tree-absolute-link.kz"] = with_tree(
        [(b"abs/kelzo-hostile-absolute", b"ab"), (b"ok.txt", b"ef")],
        [(SYMBOLIC_LINK, b"abs", b"/tmp"), (SYMBOLIC_LINK, b"/tmp/kelzo-hostile-link", b"x"),
         (SYMBOLIC_LINK, b"../kelzo-hostile-up", b"x"), (HARD_LINK, b"h", b"/tmp/kelzo-hostile-absolute")])
    # A section of a later kelzo: the trailer is not trusted, nothing is made
    # from its tree, the files come out unchecked.
    a["tree-unknown-section.kz"] = with_tree(
        [(b"ok.txt", b"ef")], [(SYMBOLIC_LINK, b"l", b"ok.txt")], more=b"ZZZZnew")
    # Extended attributes that no system gives: a value past the kernel's
    # 64 KiB, a name holding terminal controls. Either refuses the trailer.
    a["xattr-huge-value.kz"] = with_xattrs(
        [(b"ok.txt", b"ef")], [(0, b"user.huge", 65537, b"v" * 65537)])
    a["xattr-name-controls.kz"] = with_xattrs(
        [(b"ok.txt", b"ef")], [(0, b"user.\x1b]0;owned\x07\x1b[2J", 1, b"v")])
    # Attributes only root may set, with one a user may: extracted with
    # --xattrs by a user who is not root, the file and user.ok come out and
    # each security.* attribute is named (its C1 control masked).
    a["xattr-security-as-user.kz"] = with_xattrs(
        [(b"f.txt", b"cap")],
        [(0, b"security.c1\xc2\x9bname", 1, b"v"), (0, b"security.capability", 20, CAPABILITY_V2),
         (0, b"user.ok", 3, b"yes")])
    # Reference archives cut inside their first file (a DLL, kind 2).
    a["truncated-file-L1.kz"] = cut_golden("bin-L1.kz", 3000)
    a["truncated-file-L4.kz"] = cut_golden("bin-L4.kz", 3000)
    a["truncated-file-L0.kz"] = cut_golden("bin-L0.kz", 3000)
    trailer = with_kelzo_trailer(kelzo)
    if trailer is not None:
        a["truncated-trailer.kz"] = trailer
    return a


def main():
    kelzo = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else None
    for name, data in sorted(archives(kelzo).items()):
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        print("%-28s %6d bytes" % (name, len(data)))


if __name__ == "__main__":
    main()
