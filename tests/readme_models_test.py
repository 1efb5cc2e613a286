#!/usr/bin/env python3
"""The README's table of speaker and embedding model files says what scripts/model-sources.tsv,
the table the download scripts read, says: one line per row with its folder, file name, size,
licence and address, and no line more. Every size the README's Models section gives in KB, MB
or GB stands beside its byte count and reads as the application shows that count (1024-based,
one decimal under ten), so the README and the app never name one download by two figures.

Usage: readme_models_test.py <source folder>
"""

import os
import re
import sys


def table_rows(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
    return [line.split("\t") for line in lines if line and not line.startswith("#")]


def readme_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line for line in f if line.startswith("| `models/")]


def format_bytes(count):
    """The application's way of writing a size: 1024-based, one decimal under ten."""
    if count <= 0:
        return "0 B"
    units = ["B", "KB", "MB", "GB", "TB"]
    value, unit = float(count), 0
    while value >= 1024 and unit < len(units) - 1:
        value /= 1024
        unit += 1
    if unit == 0:
        return f"{count} B"
    # JavaScript's toFixed and Math.round round halves up, as these do for the figures here.
    shown = f"{value:.1f}" if value < 10 else str(int(value + 0.5))
    return f"{shown} {units[unit]}"


def models_section(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    start = text.index("\n## Models")
    end = text.find("\n## ", start + 1)
    return text[start:end if end != -1 else len(text)]


SIZE = r"\d[\d.]* (?:KB|MB|GB|TB)"
COUNT = r"\d[\d,]*"


def size_failures(section):
    """Sizes of the Models section that are not the application's figure for their byte count."""
    failures = []
    checked = []
    for match in re.finditer(rf"({COUNT}) bytes \(({SIZE})\)", section):
        checked.append(match.span(2))
        want = format_bytes(int(match.group(1).replace(",", "")))
        if match.group(2) != want:
            failures.append(f"{match.group(1)} bytes read {match.group(2)!r}, the application shows {want!r}")
    for match in re.finditer(rf"({COUNT}) to ({COUNT}) bytes \(({SIZE}) to ({SIZE})\)", section):
        checked += [match.span(3), match.span(4)]
        for count, shown in ((match.group(1), match.group(3)), (match.group(2), match.group(4))):
            want = format_bytes(int(count.replace(",", "")))
            if shown != want:
                failures.append(f"{count} bytes read {shown!r}, the application shows {want!r}")
    for match in re.finditer(SIZE, section):
        # A memory requirement is no download's size.
        if section.startswith(" of memory", match.end()):
            continue
        if not any(start <= match.start() < end for start, end in checked):
            failures.append(f"the size {match.group(0)!r} stands without the byte count it is made from")
    return failures


def main(source):
    rows = table_rows(os.path.join(source, "scripts", "model-sources.tsv"))
    lines = readme_lines(os.path.join(source, "README.md"))
    failures = []
    if len(lines) != len(rows):
        failures.append(f"the README lists {len(lines)} model files, the table {len(rows)}")
    for folder, name, url, size, _digest, licence in rows:
        cells = [f"`models/{folder}`", f"`{name}`", f"{int(size):,}", licence, f"({url})"]
        if not any(all(cell in line for cell in cells) for line in lines):
            failures.append(f"no README line for {folder}/{name} with {cells}")
    failures += size_failures(models_section(os.path.join(source, "README.md")))
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"ok: the README lists the {len(rows)} model files of the table, and its sizes read as the app shows them")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
