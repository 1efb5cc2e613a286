#!/usr/bin/env python3
"""The private runtime folder's download step, against a registry and a
Debian archive served over HTTPS on loopback.

Usage: runtime_fill_test.py SOURCE_DIR

scripts/lib/runtime.sh fill runs on tables of the test's own (TAVIK_RUNTIME_TABLE)
into a folder of its own (TAVIK_RUNTIME_HOME); its registry is the loopback host
(NPM_CONFIG_REGISTRY), trusted through CURL_CA_BUNDLE, and so is its Debian
archive, named through APT's own configuration (APT_CONFIG pointing at sources
of the test's). Each case checks what the fill says, what it put in place, and
which files it asked the host for.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from runtime_fill import Host, entries_in, integrity, npm_tarball  # noqa: E402

FAILURES = []


def expect(what, got, wanted):
    if got != wanted:
        FAILURES.append(f"{what}: got {got!r}, wanted {wanted!r}")
    else:
        print(f"ok: {what}")


def fill(source, work, table_rows, apt_sources, before=None):
    """Runs the fill on a table of TABLE_ROWS with APT sources APT_SOURCES, after BEFORE(runtime home)
    when given; (status, stderr, home)."""
    home = tempfile.mkdtemp(dir=work, prefix="home-")
    if before:
        before(os.path.join(home, "runtime"))
    table = os.path.join(home, "runtime.tsv")
    with open(table, "w", encoding="utf-8") as f:
        f.write("# kind\tname\tversion\tfrom\tuse\tdigest\tpath\tinto\n")
        f.write("".join("\t".join(row) + "\n" for row in table_rows))
    etc = os.path.join(home, "etc", "apt")
    os.makedirs(os.path.join(etc, "sources.list.d"))
    with open(os.path.join(etc, "sources.list.d", "debian.sources"), "w", encoding="utf-8") as f:
        f.write(apt_sources)
    apt_config = os.path.join(home, "apt.conf")
    with open(apt_config, "w", encoding="utf-8") as f:
        f.write(f'Dir::Etc "{etc}/";\n')
    env = {k: v for k, v in os.environ.items() if k not in ("TAVIK_DEBIAN_ARCHIVE", "NPM_CONFIG_REGISTRY")}
    env.update({
        "TAVIK_RUNTIME_TABLE": table,
        "TAVIK_RUNTIME_HOME": os.path.join(home, "runtime"),
        "NPM_CONFIG_REGISTRY": HOST.base + "/npm/",
        "CURL_CA_BUNDLE": HOST.ca_file,
        "APT_CONFIG": apt_config,
    })
    run = subprocess.run([os.path.join(source, "scripts/lib/runtime.sh"), "fill"], env=env, capture_output=True,
                         text=True, timeout=120)
    return run.returncode, run.stderr, os.path.join(home, "runtime")


def main():
    global HOST
    source = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tavik-runtime-fill-") as work:
        HOST = Host(os.path.join(work, "host"))
        try:
            run_cases(source, work)
        finally:
            HOST.close()
    for failure in FAILURES:
        print("FAIL:", failure)
    return 1 if FAILURES else 0


def run_cases(source, work):
    library = b"\x7fELF not really a library"
    tarball = npm_tarball({"package/lib/libdemo.so.1": library, "package/LICENSE": b"MIT\n"})
    HOST.put("npm/demo-lib/-/demo-lib-1.0.0.tgz", tarball)
    deb_sources = (f"Types: deb\nURIs: {HOST.base}/debian\nSuites: bookworm bookworm-updates\n"
                   "Components: main\n")
    npm_row = ["npm", "demo-lib", "1.0.0", "npm registry", "program", integrity(tarball),
               "package/lib/libdemo.so.1", "lib/libdemo.so.1"]

    # A file that matches its digest is put in place, with its row and
    # digest in the manifest, and nothing but the table's file is asked for.
    # The lists and downloads an earlier Tavik's private APT configuration
    # kept beside the folders go.
    def earlier_apt_state(runtime_home):
        os.makedirs(os.path.join(runtime_home, "apt", "lists"))
        with open(os.path.join(runtime_home, "apt", "lists", "sid_Packages"), "wb") as f:
            f.write(b"\0" * 4096)

    HOST.requests.clear()
    status, said, home = fill(source, work, [npm_row], deb_sources, before=earlier_apt_state)
    expect("a pinned file that matches fills the folder", status, 0)
    folders = entries_in(home)
    expect("one folder, whole, and no APT state beside it",
           len(folders) == 1 and os.path.isfile(os.path.join(home, folders[0], ".complete")), True)
    if len(folders) == 1:
        with open(os.path.join(home, folders[0], "lib", "libdemo.so.1"), "rb") as f:
            expect("the file is taken out of its tarball", f.read(), library)
        with open(os.path.join(home, folders[0], "manifest.tsv"), encoding="utf-8") as f:
            expect("the manifest holds its version and digest",
                   f"demo-lib\t1.0.0\tnpm registry\tprogram\t{integrity(tarball)}" in f.read(), True)
    expect("only the pinned tarball is asked for", HOST.requests, ["/npm/demo-lib/-/demo-lib-1.0.0.tgz"])

    # The registry serves other bytes than the table pins (a changed or
    # replayed file): refused, and nothing is put in place.
    wrong = list(npm_row)
    wrong[5] = integrity(tarball + b"x")
    status, said, home = fill(source, work, [wrong], deb_sources)
    expect("a file that does not match its digest stops the fill", status, 1)
    expect("the refusal names the file and its digest",
           "demo-lib 1.0.0 from" in said and "does not match its digest in scripts/runtime.tsv" in said, True)
    expect("nothing is put in place after a refusal", entries_in(home), [])

    # A Debian file the archive no longer serves: the fill names it and
    # where it looked, takes no other version, and puts nothing in place.
    HOST.requests.clear()
    deb_row = ["deb", "libdemo0", "1.0-1", "Debian sid", "program", "sha256:" + "0" * 64,
               "pool/main/d/demo/libdemo0_1.0-1_amd64.deb", "-"]
    status, said, home = fill(source, work, [npm_row, deb_row], deb_sources)
    expect("a pinned file that is not served stops the fill", status, 1)
    expect("the message names the file and where it was looked for",
           f"libdemo0 1.0-1 (libdemo0_1.0-1_amd64.deb) was not served at {HOST.base}/debian/pool/main/d/demo/"
           "libdemo0_1.0-1_amd64.deb" in said, True)
    expect("nothing is put in place when a file is missing", entries_in(home), [])
    expect("no index or other version is asked for",
           [r for r in HOST.requests if "/debian/" in r], ["/debian/pool/main/d/demo/libdemo0_1.0-1_amd64.deb"])

    # A machine whose APT sources name no Debian archive: the fill says so
    # rather than reaching for a host of its own.
    status, said, home = fill(source, work, [deb_row], "Types: deb\nURIs: https://example.invalid/other\n"
                                                        "Suites: stable\nComponents: main\n")
    expect("without a configured Debian archive the fill stops", status, 1)
    expect("and says that no Debian archive is configured", "no Debian archive is configured" in said, True)


if __name__ == "__main__":
    sys.exit(main())
