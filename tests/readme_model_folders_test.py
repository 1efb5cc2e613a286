#!/usr/bin/env python3
"""Every model folder the program looks for beside itself, and the variable that
names it elsewhere, is explained in the README, so a user can find out where each
comes from (or that none can be had).

Usage: readme_model_folders_test.py <source folder>
"""

import os
import re
import sys


def main(source):
    with open(os.path.join(source, "app/shell/include/tavik/shell/setup_hook.h"), encoding="utf-8") as f:
        folders = re.findall(r'\{"(models/[^"]+)", "(TAVIK_[A-Z0-9_]+)"\}', f.read())
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        readme = f.read()
    failures = [f"{folder} ({variable})" for folder, variable in folders
                if f"`{folder}" not in readme or f"`{variable}`" not in readme]
    if not folders:
        failures.append("no model folders found in setup_hook.h")
    for failure in failures:
        print("FAIL: the README does not explain", failure)
    if not failures:
        print(f"ok: the README explains the {len(folders)} model folders")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
