#!/usr/bin/env python3
"""The private runtime folder's download step: every file the table pins,
and only those, each checked against its digest and its version (by APT
too, as it downloads, in a process of APT's sandbox user when the fill runs
as root), with a fallback address for a Debian file the archive's pool
answers it no longer has (404, 410), and no fallback for any other answer.

Usage: runtime_fill_test.py SOURCE_DIR

scripts/lib/runtime.sh fill runs on tables of the test's own into folders of
its own, against a registry and a Debian archive served over HTTPS on
loopback (tests/fixtures/runtime_fill.py). Each case checks what the fill
says, what it put in place, and which files it asked the host for.
"""
import hashlib
import os
import pwd
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, expect, report  # noqa: E402
from desktop_language import desktop_language  # noqa: E402
from runtime_fill import Fill, Host, debian_package, integrity, npm_tarball, sha256  # noqa: E402
from test_ports import lease_port as closed_port  # noqa: E402

POOL = "pool/main/d/demo/libdemo0_1.0-1_amd64.deb"
LIBRARY = "usr/lib/x86_64-linux-gnu/libdemo.so.0"
# A server no route leads to: TCP never reaches a multicast address, so connect() fails at once.
NO_ROUTE = "http://224.0.0.1"


def main():
    source = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tavik-runtime-fill-") as work:
        host = Host(os.path.join(work, "host"), watch=True)
        try:
            run_cases(source, work, host)
        finally:
            host.stop()
    return report()


def run_cases(source, work, host):
    registry = host.base + "/npm/"
    host.repository("debian", "bookworm", "Debian", "Debian", "bookworm")
    sources = {"sources.list.d/debian.sources": f"Types: deb\nURIs: {host.base}/debian\nSuites: bookworm\n"
                                                "Components: main\n"}

    def fill(rows, before=None):
        """A fill on ROWS with APT's lists current; (status, what it said, the Fill)."""
        one = Fill(work, host.ca_file, sources)
        updated = one.update(registry)
        check("apt-get update reads the test's sources", updated is None, updated)
        host.requests.clear()
        host.askers.clear()
        host.answers.clear()
        status, said = one.run(source, registry, rows, before)
        return status, said, one

    library = b"\x7fELF not really a library"
    tarball = npm_tarball("demo-lib", "1.0.0", {"package/lib/libdemo.so.1": library, "package/LICENSE": b"MIT\n"})
    host.put("npm/demo-lib/-/demo-lib-1.0.0.tgz", tarball)
    npm_row = ["npm", "demo-lib", "1.0.0", "npm registry", "program", integrity(tarball),
               "package/lib/libdemo.so.1", "lib/libdemo.so.1"]
    package = debian_package("libdemo0", "1.0-1", {LIBRARY: b"\x7fELF the pinned library"})
    other = debian_package("libdemo0", "1.0-1", {LIBRARY: b"\x7fELF another library of that name"})
    sha1 = hashlib.sha1(package).hexdigest()
    snapshot = f"{host.base}/snapshot/file/{sha1}"
    deb_row = ["deb", "libdemo0", "1.0-1", "Debian sid", "program", sha256(package), POOL, "-", snapshot]

    # A file that matches its digest is put in place, with its row and
    # digest in the manifest, and nothing but the table's files is asked
    # for (the fallback not at all while the pool serves the file). The
    # lists and downloads an earlier Tavik's private APT configuration kept
    # beside the folders go.
    def earlier_apt_state(runtime_home):
        os.makedirs(os.path.join(runtime_home, "apt", "lists"))
        with open(os.path.join(runtime_home, "apt", "lists", "sid_Packages"), "wb") as f:
            f.write(b"\0" * 4096)

    host.put("debian/" + POOL, package)
    status, said, one = fill([npm_row, deb_row], before=earlier_apt_state)
    expect("pinned files that match fill the folder", status, 0)
    expect("one folder, whole, and no APT state beside it", len(one.folders()) == 1 and
           one.placed("manifest.tsv") is not None, True)
    expect("the npm file is taken out of its tarball", one.placed("lib/libdemo.so.1"), library)
    expect("the Debian package's library is in the folder", one.placed("lib/libdemo.so.0"),
           b"\x7fELF the pinned library")
    manifest = (one.placed("manifest.tsv") or b"").decode()
    expect("the manifest holds the npm file's version and digest",
           f"demo-lib\t1.0.0\tnpm registry\tprogram\t{integrity(tarball)}" in manifest, True)
    expect("the manifest holds the Debian file's version and digest",
           f"libdemo0\t1.0-1\tDebian sid\tprogram\t{sha256(package)}" in manifest, True)
    expect("only the pinned files are asked for, the fallback not", sorted(host.requests),
           sorted(["/npm/demo-lib/-/demo-lib-1.0.0.tgz", "/debian/" + POOL]))
    # APT's downloader is given the table's digest, and as root its method runs as APT's sandbox
    # user (_apt), as apt-get's do, never as root.
    asked = [(uid, parent) for path, uid, parent in host.askers if path == "/debian/" + POOL]
    expect("the pool's file is asked for once, by a process that is found", len(asked) == 1 and asked[0][1] is not None,
           True)
    if asked:
        uid, parent = asked[0]
        check("APT's downloader is given the table's digest", f"SHA256:{sha256(package)[7:]}" in (parent or ""), parent)
        if os.getuid() == 0:
            sandbox = pwd.getpwnam("_apt").pw_uid
            expect("run as root, the fill's download method runs as APT's sandbox user", uid, sandbox)

    # No server reached or trusted: nothing listens there (offline), or its certificate is not one the
    # fill trusts (a proxy that intercepts TLS, its CA not in the store). The stop says curl's or APT's
    # own error, once, and that the file could not be fetched, not that the server lacks it; a
    # Debian row's fallback is not asked, as the pool never said that it lost the file.
    # A port nothing listens on, and none of the tests beside this one takes meanwhile.
    nowhere = f"http://127.0.0.1:{closed_port()}"
    untrusted = Host(os.path.join(work, "untrusted"), ca_common_name="Tavik Test Intercepting CA")
    try:
        untrusted.put("npm/demo-lib/-/demo-lib-1.0.0.tgz", tarball)
        untrusted.put("debian/" + POOL, package)
        # (case, the server, the row, what the stop says after the address, whether it is a certificate)
        cases = [("an unreachable registry", nowhere, npm_row, "curl: (7) ", False),
                 ("a registry whose certificate is not trusted", untrusted.base, npm_row,
                  "curl: (60) SSL certificate problem: ", True),
                 ("an unreachable archive", nowhere, deb_row, "Could not connect to 127.0.0.1:", False),
                 # No route to it (a multicast address, which TCP never reaches), as offline for a
                 # mirror or proxy named by its address.
                 ("an archive with no route to it", NO_ROUTE, deb_row,
                  "Cannot initiate the connection to 224.0.0.1:80 (224.0.0.1). - connect (101: ", False),
                 ("an archive whose certificate is not trusted", untrusted.base, deb_row,
                  "Certificate verification failed: ", True)]
        for case, server, row, says, certificate in cases:
            url = f"{server}/npm/demo-lib/-/demo-lib-1.0.0.tgz" if row is npm_row else f"{server}/debian/{POOL}"
            host.requests.clear()
            status, said = Fill(work, host.ca_file, sources).run(
                source, server + "/npm/", [row], env={"TAVIK_DEBIAN_ARCHIVE": server + "/debian"})
            expect(f"{case} stops the fill", status, 1)
            check(f"{case}: the stop names the file, where it was looked for and the error",
                  f"{row[1]} {row[2]}{' (' + os.path.basename(POOL) + ')' if row is deb_row else ''} could not be "
                  f"fetched from {url}: {says}" in said, said)
            expect(f"{case}: the error is said once", said.count(says), 1)
            check(f"{case}: the stop does not say the server lacks the file, nor points at what it does not show",
                  "was not served" not in said and "mentioned above" not in said, said)
            check(f"{case}: a proxy or a missing CA certificate is named only for a certificate",
                  ("a proxy that intercepts TLS, or a CA certificate missing from the system's store "
                   "(/etc/ssl/certs), is the usual cause" in said) == certificate, said)
            expect(f"{case}: the fallback is not asked", host.requests, [])

        # A registry not reached while APT's configuration names a proxy (with credentials) that curl does
        # not read: the proxy is named, without its credentials, with the variable that gives it to curl.
        # A proxy the environment gives curl is its own choice: nothing is added.
        proxied = Fill(work, host.ca_file, sources,
                       apt_conf='Acquire::http::Proxy "http://someone:secret@proxy.invalid:3128/";\n')
        status, said = proxied.run(source, nowhere + "/npm/", [npm_row])
        expect("an unreachable registry with APT's proxy stops the fill", status, 1)
        check("the stop names APT's proxy without its credentials, and the variable that gives it to curl",
              "; APT's configuration names the proxy http://proxy.invalid:3128/, which curl does not read: if the "
              "network is reached through it, set http_proxy to it (export http_proxy=http://proxy.invalid:3128/)"
              in said and "secret" not in said, said)
        status, said = proxied.run(source, nowhere + "/npm/", [npm_row], env={"http_proxy": nowhere})
        check("with a proxy of the environment's, APT's is not named", status == 1 and "APT's configuration names"
              not in said, said)

        # The pool has lost the file and its fallback is not trusted: both are said as they failed.
        fallback = f"{untrusted.base}/snapshot/file/{sha1}"
        untrusted.put(f"snapshot/file/{sha1}", package)
        host.remove("debian/" + POOL)
        status, said = Fill(work, host.ca_file, sources).run(
            source, registry, [deb_row[:8] + [fallback]], env={"TAVIK_DEBIAN_ARCHIVE": host.base + "/debian"})
        expect("a fallback whose certificate is not trusted stops the fill", status, 1)
        check("the stop says the pool lacks the file and the fallback could not be fetched, and why",
              f"was not served at {host.base}/debian/{POOL} (404" in said and
              f"and could not be fetched from {fallback}: Certificate verification failed: " in said and
              "is the usual cause" in said and "nor at" not in said, said)
        host.put("debian/" + POOL, package)
    finally:
        untrusted.stop()

    # The registry serves other bytes than the table pins (a changed or
    # replayed file): refused, and nothing is put in place.
    wrong = list(npm_row)
    wrong[5] = integrity(tarball + b"x")
    status, said, one = fill([wrong])
    expect("an npm file that does not match its digest stops the fill", status, 1)
    expect("the refusal names the npm file and its digest",
           "demo-lib 1.0.0 from" in said and "does not match its digest in scripts/runtime.tsv" in said, True)
    expect("nothing is put in place after the npm refusal", one.folders(), [])

    # The archive serves a Debian package of the same name and version but
    # other bytes: refused by its digest, and nothing is put in place.
    host.put("debian/" + POOL, other)
    status, said, one = fill([npm_row, deb_row])
    expect("a Debian file that does not match its digest stops the fill", status, 1)
    expect("the refusal names the Debian file, where it came from and its digest",
           f"libdemo0 1.0-1 (libdemo0_1.0-1_amd64.deb) from {host.base}/debian/{POOL} does not match its digest "
           "in scripts/runtime.tsv" in said, True)
    expect("nothing is put in place after the Debian refusal", one.folders(), [])

    # A Debian file the archive no longer serves, with no fallback: the fill
    # names it and where it looked, takes no other version, and puts nothing
    # in place.
    host.remove("debian/" + POOL)
    no_fallback = deb_row[:8] + ["-"]
    status, said, one = fill([npm_row, no_fallback])
    expect("a pinned file that is not served stops the fill", status, 1)
    expect("the message names the file and where it was looked for",
           f"libdemo0 1.0-1 (libdemo0_1.0-1_amd64.deb) was not served at {host.base}/debian/{POOL} (404" in said, True)
    expect("nothing is put in place when a file is missing", one.folders(), [])
    expect("no index or other version is asked for",
           [r for r in host.requests if not r.startswith("/npm/")], ["/debian/" + POOL])

    # The pool no longer serves it, its fallback (Debian's snapshot archive
    # of that exact file) does: taken from there, with the same digest.
    host.put(f"snapshot/file/{sha1}", package)
    status, said, one = fill([deb_row])
    expect("a file the pool lost is taken from its fallback", status, 0)
    expect("the fallback's file is put in place", one.placed("lib/libdemo.so.0"), b"\x7fELF the pinned library")
    expect("the fallback is asked only after the pool", host.requests, ["/debian/" + POOL, f"/snapshot/file/{sha1}"])
    expect("the fill says where it took the file from", f"taken from {snapshot}" in said, True)

    # The pool answers 410 (gone): the same fallback.
    def gone_from_the_pool():
        host.answers["/debian/" + POOL] = 410

    host.put("debian/" + POOL, package)
    status, said, one = fill([deb_row], before=lambda _: gone_from_the_pool())
    expect("a file the pool answers is gone is taken from its fallback", status, 0)
    expect("after a 410 the fallback is asked", host.requests, ["/debian/" + POOL, f"/snapshot/file/{sha1}"])
    host.remove("debian/" + POOL)

    # The pool sends the file to a mirror that does not have it: the same fallback.
    def sent_to_a_mirror_without_it():
        host.answers["/debian/" + POOL] = ("redirect", f"{host.base}/mirror/{POOL}")

    status, said, one = fill([deb_row], before=lambda _: sent_to_a_mirror_without_it())
    expect("a file the pool's mirror does not have is taken from its fallback", status, 0)
    expect("after the mirror's 404 the fallback is asked", host.requests,
           ["/debian/" + POOL, f"/mirror/{POOL}", f"/snapshot/file/{sha1}"])
    host.answers.clear()

    # Any other answer of the pool (a server error, a dropped connection) is what the fill reports:
    # the fallback is not asked, as the pool has not said that it lost the file.
    for answer, says in ((503, "503"), ("drop", "")):
        def pool_fails(_, answer=answer):
            host.answers["/debian/" + POOL] = answer

        host.put("debian/" + POOL, package)
        status, said, one = fill([deb_row], before=pool_fails)
        expect(f"a pool that answers {answer} stops the fill", status, 1)
        expect(f"after {answer} the fallback is not asked", [r for r in host.requests if r.startswith("/snapshot/")], [])
        check(f"the fill says what the pool answered ({answer})",
              f"was not served at {host.base}/debian/{POOL} ({says}" in said and
              "is asked only when the archive answers that it does not have the file (404 or 410)" in said, said)
        expect(f"nothing is put in place after {answer}", one.folders(), [])
        host.remove("debian/" + POOL)

    # Every Debian row of the project's own table, under its own name, version and pool path (some
    # with "+", which APT escapes in the addresses it writes): a pool that no longer has any of them
    # sends each to its snapshot address; a pool that fails otherwise stops the fill there.
    table_rows = debian_rows_of_the_table(source)
    check("the project's table has Debian rows whose file names hold '+'",
          any("+" in row[6] for row in table_rows), table_rows)
    rows, snapshots = [], []
    for kind, name, version, _, use, _, path, _, _ in table_rows:
        payload = {f"usr/include/{name}/{name}.h": b"/* a header */\n"} if use == "headers" else \
            {f"usr/lib/x86_64-linux-gnu/lib{name}.so.0": b"\x7fELF " + name.encode()}
        data = debian_package(name, version, payload)
        digest = hashlib.sha1(data).hexdigest()
        host.put(f"snapshot/file/{digest}", data)
        snapshots.append(f"/snapshot/file/{digest}")
        rows.append([kind, name, version, "Debian sid", "headers" if use == "headers" else "program", sha256(data),
                     path, "-", f"{host.base}/snapshot/file/{digest}"])
    status, said, one = fill(rows)
    check("a pool that has none of the table's Debian files: each is taken from its snapshot", status == 0, said)
    expect("each row's snapshot is asked once", sorted(r for r in host.requests if r.startswith("/snapshot/")),
           sorted(snapshots))
    for row in rows:
        check(f"{row[1]} {row[2]}: the fill says it took it from its snapshot",
              f"{row[1]} {row[2]} ({os.path.basename(row[6])}) is no longer in the archive's pool" in said, said)
    for kind, name, version, _, use, _, path, _, _ in rows:
        placed = one.placed(f"include/{name}/{name}.h" if use == "headers" else f"lib/lib{name}.so.0")
        check(f"{name}: its file is put in place", placed is not None, one.folders())

    def pool_fails_everything(_):
        for row in rows:
            host.answers["/debian/" + row[6]] = 500

    status, said, one = fill(rows, before=pool_fails_everything)
    expect("a pool that answers 500 stops the fill", status, 1)
    expect("after a 500 no snapshot is asked", [r for r in host.requests if r.startswith("/snapshot/")], [])
    check("the stop names the pool's answer and says the snapshot waits for a 404 or 410",
          f"was not served at {host.base}/debian/{rows[0][6]} (500" in said and
          "is asked only when the archive answers that it does not have the file (404 or 410)" in said, said)
    host.answers.clear()
    for digest in snapshots:
        host.remove(digest.lstrip("/"))

    # A file whose name holds "+" (which APT writes as "%2b"), on a desktop in English and on one in
    # German, whose APT says "Fehlschlag beim Holen von ..." for "Failed to fetch ...": the answers of
    # the pool read the same, as the stop says them.
    plus_pool = "pool/main/p/plus/libplus0_0.2+ds-1_amd64.deb"
    plus = debian_package("libplus0", "0.2+ds-1", {"usr/lib/x86_64-linux-gnu/libplus.so.0": b"\x7fELF plus"})
    plus_sha1 = hashlib.sha1(plus).hexdigest()
    host.put(f"snapshot/file/{plus_sha1}", plus)
    plus_row = ["deb", "libplus0", "0.2+ds-1", "Debian sid", "program", sha256(plus), plus_pool, "-",
                f"{host.base}/snapshot/file/{plus_sha1}"]
    plus_url = f"{host.base}/debian/{plus_pool}"
    plus_what = "libplus0 0.2+ds-1 (libplus0_0.2+ds-1_amd64.deb)"
    german = german_desktop(work)
    check("APT speaks German on the test's German desktop", "Failed to fetch" not in german["apt says"],
          german["apt says"])
    untrusted = Host(os.path.join(work, "untrusted-plus"), ca_common_name="Tavik Test Intercepting CA")
    untrusted.put("debian/" + plus_pool, plus)
    try:
        for language, desktop in (("English", {}), ("German", german["env"])):
            def answered(answer):
                def before(_):
                    host.answers["/debian/" + plus_pool] = answer
                return before

            for case, before, asked in (
                    ("a 404", None, ["/debian/" + plus_pool]),
                    ("a 410", answered(410), ["/debian/" + plus_pool]),
                    ("a redirect to a mirror's 404", answered(("redirect", f"{host.base}/mirror/{plus_pool}")),
                     ["/debian/" + plus_pool, f"/mirror/{plus_pool}"])):
                one = Fill(work, host.ca_file, sources)
                one.update(registry)
                host.requests.clear()
                host.answers.clear()
                status, said = one.run(source, registry, [plus_row], before, env=desktop)
                check(f"{language}: after {case} the '+' file is taken from the snapshot", status == 0 and
                      f"{plus_what} is no longer in the archive's pool" in said, said)
                expect(f"{language}: after {case} the snapshot is asked once", host.requests,
                       asked + [f"/snapshot/file/{plus_sha1}"])
                check(f"{language}: after {case} the file is in place",
                      one.placed("lib/libplus.so.0") == b"\x7fELF plus", one.folders())
            host.answers.clear()

            one = Fill(work, host.ca_file, sources)
            one.update(registry)
            host.requests.clear()
            status, said = one.run(source, registry, [plus_row], answered(500), env=desktop)
            host.answers.clear()
            expect(f"{language}: a 500 for the '+' file stops the fill", status, 1)
            expect(f"{language}: after a 500 the snapshot is not asked",
                   [r for r in host.requests if r.startswith("/snapshot/")], [])
            check(f"{language}: the stop names the '+' file's address once, as ours, and the pool's answer",
                  f"{plus_what} was not served at {plus_url} (500 " in said and "%2b" not in said and
                  said.count(plus_pool) == 1 and "is asked only when the archive answers that it does not have "
                  "the file (404 or 410)" in said, said)

            for case, server, says, certificate in (
                    ("an unreachable archive", nowhere, "Could not connect to 127.0.0.1:", False),
                    ("an archive whose certificate is not trusted", untrusted.base,
                     "Certificate verification failed: ", True)):
                host.requests.clear()
                status, said = Fill(work, host.ca_file, sources).run(
                    source, registry, [plus_row], env=dict(desktop, TAVIK_DEBIAN_ARCHIVE=server + "/debian"))
                expect(f"{language}: {case} stops the fill", status, 1)
                check(f"{language}: {case} is said as one, with APT's words",
                      f"{plus_what} could not be fetched from {server}/debian/{plus_pool}: {says}" in said and
                      "was not served" not in said, said)
                check(f"{language}: {case}: a proxy or a missing CA certificate is named only for a certificate",
                      ("is the usual cause" in said) == certificate, said)
                expect(f"{language}: {case}: the snapshot is not asked", host.requests, [])
    finally:
        untrusted.stop()
        host.remove(f"snapshot/file/{plus_sha1}")

    # The fallback serves other bytes: refused by the same digest.
    host.put(f"snapshot/file/{sha1}", other)
    status, said, one = fill([deb_row])
    expect("a fallback's file that does not match its digest stops the fill", status, 1)
    expect("the refusal names the fallback", f"from {snapshot} does not match its digest" in said, True)
    expect("nothing is put in place after the fallback's refusal", one.folders(), [])

    # Neither serves it: both addresses are named.
    host.remove(f"snapshot/file/{sha1}")
    status, said, one = fill([deb_row])
    expect("a file neither the pool nor its fallback serves stops the fill", status, 1)
    expect("the message names both addresses",
           f"was not served at {host.base}/debian/{POOL} (404" in said and f"nor at {snapshot} (404" in said, True)

    # A row whose version column is not its file's: refused, so that the
    # manifest never names another version than the folder holds.
    host.put("debian/" + POOL, package)
    stale = list(deb_row)
    stale[2] = "1.0-2"
    status, said, one = fill([stale])
    expect("a Debian row whose version is not its file's stops the fill", status, 1)
    expect("the refusal names the row and what the file holds",
           "scripts/runtime.tsv says libdemo0 1.0-2 (libdemo0_1.0-1_amd64.deb), but its file holds libdemo0 1.0-1"
           in said, True)
    expect("nothing is put in place after a Debian version refusal", one.folders(), [])

    relabelled = npm_tarball("demo-lib", "1.0.0", {"package/lib/libdemo.so.1": library})
    host.put("npm/demo-lib/-/demo-lib-1.0.1.tgz", relabelled)
    newer = list(npm_row)
    newer[2], newer[5] = "1.0.1", integrity(relabelled)
    status, said, one = fill([newer])
    expect("an npm row whose version is not its tarball's stops the fill", status, 1)
    expect("the refusal names the row and what the tarball holds",
           "scripts/runtime.tsv says demo-lib 1.0.1, but its file holds demo-lib 1.0.0" in said, True)
    expect("nothing is put in place after an npm version refusal", one.folders(), [])


def german_desktop(work):
    """A desktop in German, as {"env": the variables, "apt says": what APT's downloader says there of a
    server that cannot be reached}."""
    folder = os.path.join(work, "locales")
    env = desktop_language(folder, "de_DE")
    check("the German locale is built", env is not None)
    env = env or {}
    # A port nothing listens on, and none of the tests beside this one takes meanwhile.
    url = f"http://127.0.0.1:{closed_port()}/x.deb"
    tried = subprocess.run(["/usr/lib/apt/apt-helper", "download-file", url, os.path.join(folder, "x.deb")],
                           env=dict(os.environ, **env), capture_output=True, text=True, check=False)
    return {"env": env, "apt says": tried.stdout + tried.stderr}


def debian_rows_of_the_table(source):
    """The Debian package rows of the project's own scripts/runtime.tsv."""
    with open(os.path.join(source, "scripts", "runtime.tsv"), encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip() and not line.startswith("#")]
    return [row for row in rows if row[0] == "deb"]


if __name__ == "__main__":
    sys.exit(main())
