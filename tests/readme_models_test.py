#!/usr/bin/env python3
"""The README's table of speaker and embedding model files says what scripts/model-sources.tsv,
the table the download scripts read, says: one line per row with its folder, file name, size,
licence and address, and no line more.

Usage: readme_models_test.py <source folder>
"""

import os
import sys


def table_rows(path):
    with open(path, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f]
    return [line.split("\t") for line in lines if line and not line.startswith("#")]


def readme_lines(path):
    with open(path, encoding="utf-8") as f:
        return [line for line in f if line.startswith("| `models/")]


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
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"ok: the README lists the {len(rows)} model files of the table")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
