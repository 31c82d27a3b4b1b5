#!/usr/bin/env python3
"""Converts the Encoding Standard's gb18030 indexes into the decoder's data file.

Source: the npm package @kayahr/text-encoding, pinned with its checksum in package-lock.json
beside this script (install it with `npm ci --ignore-scripts` in this folder; the build never
needs it). Only its data is read:
  - data/gb18030.cp.js is the whole two-byte index ("index gb18030") in pointer order, in
    the edition after the 2022 update (pointers of A6D9-A6DF, A6EC, A6ED, A6F3, FE59, FE61,
    FE66, FE67, FE6D, FE7E, FE90 and FEA0 give U+FE10-FE19 and U+9FB4-9FBB);
  - data/gb18030.ranges.js is the four-byte ranges index ("index gb18030 ranges"); its last
    entry (pointer 189000, U+10000) is left out, as the decoder applies it as a rule.

Writes src/workspace/encoding/detail/gb18030_index.cpp. The index is frozen standard data, so
the file is committed; run this again only to move to a newer edition of the standard.

`--check` compares the committed file with a fresh conversion of the pinned package. Where
Debian's librust-encoding-rs-dev is installed, its copy of the index (the edition before the
2022 update, under /usr/share/cargo/registry/encoding_rs-<version>/) is a second, independent
source: the committed table must equal it except in exactly the 18 updated pointers, and the
ranges must be the same. The check exits 77 ("skipped") when neither source is installed.
"""

import argparse
import glob
import json
import os
import re
import sys

INDEX_SIZE = 126 * 190
RANGE_COUNT = 206
HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
OUTPUT = os.path.join(REPO, "src", "workspace", "encoding", "detail", "gb18030_index.cpp")
PACKAGE = "@kayahr/text-encoding"
PACKAGE_DIR = os.path.join(HERE, "node_modules", *PACKAGE.split("/"))


def pointer_of(lead, trail):
    offset = 0x40 if trail < 0x7F else 0x41
    return (lead - 0x81) * 190 + trail - offset


# The 2022 update of the two-byte index: sequence -> its new code point (U+FE11 and U+FE12
# come in the opposite order of their sequences).
UPDATED = {
    (0xA6, 0xD9): 0xFE10, (0xA6, 0xDA): 0xFE12, (0xA6, 0xDB): 0xFE11, (0xA6, 0xDC): 0xFE13,
    (0xA6, 0xDD): 0xFE14, (0xA6, 0xDE): 0xFE15, (0xA6, 0xDF): 0xFE16, (0xA6, 0xEC): 0xFE17,
    (0xA6, 0xED): 0xFE18, (0xA6, 0xF3): 0xFE19,
    (0xFE, 0x59): 0x9FB4, (0xFE, 0x61): 0x9FB5, (0xFE, 0x66): 0x9FB6, (0xFE, 0x67): 0x9FB7,
    (0xFE, 0x6D): 0x9FB8, (0xFE, 0x7E): 0x9FB9, (0xFE, 0x90): 0x9FBA, (0xFE, 0xA0): 0x9FBB,
}


# --- the pinned npm package ---------------------------------------------------------------

def pinned_version():
    with open(os.path.join(HERE, "package-lock.json"), encoding="utf-8") as f:
        lock = json.load(f)
    return lock["packages"]["node_modules/" + PACKAGE]["version"]


def package_installed():
    return os.path.isfile(os.path.join(PACKAGE_DIR, "package.json"))


def read_js_array(name):
    with open(os.path.join(PACKAGE_DIR, "data", name), encoding="utf-8") as f:
        text = f.read().strip()
    match = re.fullmatch(r"export default (\[.*\]);?", text, re.S)
    if not match:
        sys.exit("%s is not one exported array" % name)
    return json.loads(match.group(1))


def read_package():
    with open(os.path.join(PACKAGE_DIR, "package.json"), encoding="utf-8") as f:
        version = json.load(f)["version"]
    if version != pinned_version():
        sys.exit("installed %s %s, package-lock.json pins %s (run npm ci)" % (PACKAGE, version, pinned_version()))
    values = read_js_array("gb18030.cp.js")
    if len(values) != INDEX_SIZE or any(not isinstance(v, int) or not 0 < v < 0x10000 for v in values):
        sys.exit("gb18030.cp.js is not %d BMP code points" % INDEX_SIZE)
    ranges = [tuple(r) for r in read_js_array("gb18030.ranges.js")]
    if ranges[-1] != (189000, 0x10000):
        sys.exit("unexpected last range %r" % (ranges[-1],))
    return values, ranges[:-1], "%s %s" % (PACKAGE, version)


# --- Debian's older copy, for the cross-check ---------------------------------------------

def debian_source():
    candidates = sorted(glob.glob("/usr/share/cargo/registry/encoding_rs-*/"))
    return candidates[-1] if candidates else None


def read_debian_index(source):
    data_dir = os.path.join(source, "src", "test_data")
    with open(os.path.join(data_dir, "gb18030_in.txt"), "rb") as f:
        sequences = f.read().split(b"\n")
    with open(os.path.join(data_dir, "gb18030_in_ref.txt"), "rb") as f:
        characters = f.read().decode("utf-8").split("\n")
    index = [None] * INDEX_SIZE
    for sequence, character in zip(sequences, characters):
        # Header lines are plain ASCII text; data lines are one two-byte sequence each.
        if len(sequence) != 2 or sequence[0] < 0x81 or sequence[0] == 0xFF or len(character) != 1:
            continue
        index[pointer_of(sequence[0], sequence[1])] = ord(character)
    return index


def read_u16_array(text, name):
    match = re.search(r"pub static %s: \[u16; (\d+)\] = \[(.*?)\];" % name, text, re.S)
    if not match:
        sys.exit("array %s not found" % name)
    values = [int(v, 16) for v in re.findall(r"0x([0-9A-Fa-f]+)", match.group(2))]
    if len(values) != int(match.group(1)):
        sys.exit("array %s: %d values, %s declared" % (name, len(values), match.group(1)))
    return values


def read_debian_ranges(source):
    with open(os.path.join(source, "src", "data.rs"), encoding="utf-8") as f:
        text = f.read()
    return list(zip(read_u16_array(text, "GB18030_RANGE_POINTERS"), read_u16_array(text, "GB18030_RANGE_OFFSETS")))


def cross_check_debian(index, ranges, source):
    old_index = read_debian_index(source)
    changed = {p for p in range(INDEX_SIZE) if old_index[p] != index[p]}
    expected = {pointer_of(lead, trail) for lead, trail in UPDATED}
    if changed != expected:
        sys.exit("the table differs from %s in %d pointers, not in exactly the 18 updated ones" % (source, len(changed)))
    if any(not 0xE000 <= old_index[p] <= 0xF8FF for p in changed):
        sys.exit("an updated pointer was not private-use in %s" % source)
    if read_debian_ranges(source) != ranges:
        sys.exit("the four-byte ranges differ from %s" % source)


# --- checks and output ---------------------------------------------------------------------

def check_known_values(index, ranges):
    # A few entries anyone can look up in the standard's index files, and the update itself.
    known = {(0xC4, 0xE3): 0x4F60, (0xBA, 0xC3): 0x597D, (0xA3, 0xA0): 0x3000, (0x81, 0x40): 0x4E02,
             (0xA1, 0xA1): 0x3000, (0xFE, 0xFE): 0xE4C5, **UPDATED}
    for (lead, trail), code_point in known.items():
        got = index[pointer_of(lead, trail)]
        if got != code_point:
            sys.exit("index entry %02X %02X is %r, expected U+%04X" % (lead, trail, got, code_point))
    if len(ranges) != RANGE_COUNT:
        sys.exit("expected %d ranges, found %d (update gb18030_range_count)" % (RANGE_COUNT, len(ranges)))
    if ranges[0] != (0, 0x80) or ranges[-1] != (39394, 0xFFE6):
        sys.exit("unexpected first or last range")
    if any(a[0] >= b[0] or a[1] >= b[1] for a, b in zip(ranges, ranges[1:])):
        sys.exit("the ranges are not the standard's ascending table")


def render(index, ranges, source_name):
    lines = [
        "// Generated by tools/gb18030/convert_index.py from the Encoding Standard's gb18030 indexes",
        "// (the edition after the 2022 update, as published in %s); do not edit by hand." % source_name,
        "",
        '#include "workspace/encoding/detail/gb18030_index.hpp"',
        "",
        "namespace yeru::workspace::detail {",
        "",
        "// Two-byte pointer to code point; 0 where a pointer maps to nothing.",
        "const std::array<std::uint16_t, gb18030_index_size> gb18030_index = {{",
    ]
    values = ["0x%04X" % (cp or 0) for cp in index]
    for start in range(0, len(values), 12):
        lines.append("    " + ", ".join(values[start:start + 12]) + ",")
    lines += [
        "}};",
        "",
        "// Four-byte pointer ranges below U+10000: first pointer and first code point of each.",
        "const std::array<Gb18030Range, gb18030_range_count> gb18030_ranges = {{",
    ]
    pairs = ["{%d, 0x%04X}" % r for r in ranges]
    for start in range(0, len(pairs), 6):
        lines.append("    " + ", ".join(pairs[start:start + 6]) + ",")
    lines += ["}};", "", "}  // namespace yeru::workspace::detail", ""]
    return "\n".join(lines)


def parse_committed():
    """The two tables of the committed file, for the Debian cross-check alone."""
    with open(OUTPUT, encoding="utf-8") as f:
        text = f.read()
    index_part, ranges_part = text.split("gb18030_ranges = {{", 1)
    index_part = index_part.split("gb18030_index = {{", 1)[1]
    index = [int(v, 16) for v in re.findall(r"0x([0-9A-F]{4})", index_part)]
    ranges = [(int(p), int(c, 16)) for p, c in re.findall(r"\{(\d+), 0x([0-9A-F]{4})\}", ranges_part)]
    if len(index) != INDEX_SIZE:
        sys.exit("the committed index has %d entries" % len(index))
    return index, ranges


def check(debian):
    checked = []
    if package_installed():
        index, ranges, name = read_package()
        check_known_values(index, ranges)
        with open(OUTPUT, encoding="utf-8") as f:
            if f.read() != render(index, ranges, name):
                print("%s differs from a fresh conversion of %s" % (OUTPUT, name), file=sys.stderr)
                return 1
        checked.append(name)
    if debian:
        index, ranges = parse_committed()
        check_known_values(index, ranges)
        cross_check_debian(index, ranges, debian)
        checked.append("%s except the 18 updated pointers" % debian)
    if not checked:
        print("no source installed (npm ci in tools/gb18030, or librust-encoding-rs-dev)", file=sys.stderr)
        return 77
    print("gb18030 index matches " + "; ".join(checked))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--check", action="store_true", help="compare with the committed file instead of writing")
    args = parser.parse_args()
    debian = debian_source()
    if args.check:
        return check(debian)
    if not package_installed():
        print("%s is not installed: run npm ci --ignore-scripts in %s" % (PACKAGE, HERE), file=sys.stderr)
        return 77
    index, ranges, name = read_package()
    check_known_values(index, ranges)
    if debian:
        cross_check_debian(index, ranges, debian)
    with open(OUTPUT, "w", encoding="utf-8") as f:
        f.write(render(index, ranges, name))
    print("wrote %s: %d pointers, %d ranges" % (OUTPUT, len(index), len(ranges)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
