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
