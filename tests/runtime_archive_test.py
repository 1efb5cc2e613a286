#!/usr/bin/env python3
"""The private runtime folder's fill finds Debian's archive among the
system's APT sources as APT reads them, and downloads its files the way APT
does: through the proxies and with the credentials of APT's configuration.

Usage: runtime_archive_test.py SOURCE_DIR

Each case gives the fill APT sources of its own (APT_CONFIG), with lists
that apt-get update filled from loopback archives unless the case says the
lists are empty, and a table of one Debian package that only Debian's
archive serves: a fill that takes another source as the archive is refused
there. Debian's archive, a vendor's repository that also names bookworm
and Debian's security archive are served over HTTPS on loopback
(tests/fixtures/runtime_fill.py), with a plain HTTP archive and a loopback
proxy that keeps what passed through it.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, expect, report  # noqa: E402
from runtime_fill import Fill, Host, Proxy, debian_package, sha256  # noqa: E402
from test_ports import lease_port as closed_port  # noqa: E402

POOL = "pool/main/d/demo/libdemo0_1.0-1_amd64.deb"
LIBRARY = b"\x7fELF the pinned library"


def deb822(uri, suites, extra=""):
    return f"Types: deb\nURIs: {uri}\nSuites: {suites}\nComponents: main\n{extra}"


def main():
    source = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="tavik-runtime-archive-") as work:
        host = Host(os.path.join(work, "host"), protected={"/private/": ("tavik", "s3cret")})
        plain = Host(os.path.join(work, "plain"), tls=False)
        proxy = Proxy()
        try:
            run_cases(source, work, host, plain, proxy)
        finally:
            host.stop()
            plain.stop()
            proxy.stop()
    return report()


def run_cases(source, work, host, plain, proxy):
    package = debian_package("libdemo0", "1.0-1", {"usr/lib/x86_64-linux-gnu/libdemo.so.0": LIBRARY})
    row = ["deb", "libdemo0", "1.0-1", "Debian sid", "program", sha256(package), POOL, "-", "-"]
    for suite in ("bookworm", "bookworm-updates"):
        host.repository("debian", suite, "Debian", "Debian", suite)
    host.repository("debian", "oldstable", "Debian", "Debian", "bookworm")
    host.repository("vendor", "bookworm", "Docker", "Docker CE", "bookworm")
    host.repository("debian-security", "bookworm-security", "Debian", "Debian-Security", "bookworm-security")
    host.repository("private", "bookworm", "Debian", "Debian", "bookworm")
    plain.repository("debian", "bookworm", "Debian", "Debian", "bookworm")
    for server, prefix in ((host, "debian"), (host, "private"), (plain, "debian")):
        server.put(f"{prefix}/{POOL}", package)
    debian = deb822(f"{host.base}/debian", "bookworm bookworm-updates")
    vendor = deb822(f"{host.base}/vendor", "bookworm", "Architectures: amd64\n")
    vendor_line = f"deb [arch=amd64 signed-by=/usr/share/keyrings/vendor.gpg] {host.base}/vendor bookworm main\n"
    security = deb822(f"{host.base}/debian-security", "bookworm-security")
    port = host.server.server_port

    def case(what, sources, asked, apt_conf="", auth=None, update=True, env=None, proxied=None):
        return dict(what=what, sources=sources, asked=asked, apt_conf=apt_conf, auth=auth, update=update,
                    env=env or {}, proxied=proxied)

    # Each with the request for the pool file that shows where it came from
    # and, through a proxy, the request the proxy passed.
    found = [
        case("debian.sources and a vendor's .sources, both naming bookworm",
             {"sources.list.d/debian.sources": debian, "sources.list.d/vendor.sources": vendor},
             (host, f"/debian/{POOL}")),
        case("sources.list and a vendor's .list, both naming bookworm",
             {"sources.list": f"deb {host.base}/debian bookworm main\n", "sources.list.d/vendor.list": vendor_line},
             (host, f"/debian/{POOL}")),
        case("a vendor's file that sorts before Debian's",
             {"sources.list.d/00-vendor.list": vendor_line,
              "sources.list.d/debian.list": f"deb {host.base}/debian bookworm main\n"},
             (host, f"/debian/{POOL}")),
        case("URIs folded onto the next line",
             {"sources.list.d/debian.sources": f"Types: deb\nURIs:\n {host.base}/debian\nSuites: bookworm\n"
                                               "Components: main\n"},
             (host, f"/debian/{POOL}")),
        case("oldstable, the suite's name for bookworm",
             {"sources.list.d/debian.sources": deb822(f"{host.base}/debian", "oldstable")},
             (host, f"/debian/{POOL}")),
        case("a mirror list (mirror+file:), as a cloud image has",
             {"mirrors/debian.list": f"{host.base}/debian/\n",
              "sources.list.d/debian.sources": deb822("mirror+file://{etc}/mirrors/debian.list", "bookworm")},
             (host, f"/debian/{POOL}")),
        case("APT's lists empty (no apt-get update since the sources were written), a vendor's file first",
             {"sources.list.d/00-vendor.sources": vendor, "sources.list.d/debian.sources": debian},
             (host, f"/debian/{POOL}"), update=False),
        case("credentials only in APT's auth.conf.d",
             {"sources.list.d/debian.sources": deb822(f"{host.base}/private", "bookworm")},
             (host, f"/private/{POOL}"), auth=f"machine 127.0.0.1:{port}/private\nlogin tavik\npassword s3cret\n"),
        case("a proxy for HTTP set only in APT's configuration",
             {"sources.list.d/debian.sources": deb822(f"{plain.base}/debian", "bookworm")},
             (plain, f"/debian/{POOL}"), apt_conf=f'Acquire::http::Proxy "{proxy.address}";\n',
             proxied=f"GET {plain.base}/debian/{POOL}"),
        case("a proxy for HTTPS set only in APT's configuration",
             {"sources.list.d/debian.sources": debian},
             (host, f"/debian/{POOL}"), apt_conf=f'Acquire::https::Proxy "{proxy.address}";\n',
             proxied=f"CONNECT 127.0.0.1:{port}"),
        case("a mirror named by TAVIK_DEBIAN_ARCHIVE beside a vendor's source",
             {"sources.list.d/vendor.sources": vendor},
             (plain, f"/debian/{POOL}"), env={"TAVIK_DEBIAN_ARCHIVE": f"{plain.base}/debian"}),
    ]
    for c in found:
        what = c["what"]
        one, status, said, passed = fill(source, work, c, row, host, plain, proxy)
        expect(f"{what}: the fill takes Debian's archive", status, 0)
        if status != 0:
            print(said)
        expect(f"{what}: the package's library is in the folder", one.placed("lib/libdemo.so.0"), LIBRARY)
        server, asked = c["asked"]
        expect(f"{what}: the file is asked of that archive", asked in server.requests, True)
        expect(f"{what}: nothing is asked of the vendor's repository's pool",
               [r for r in host.requests if r.startswith("/vendor/pool/")], [])
        if c["proxied"]:
            expect(f"{what}: the download passed through the proxy", c["proxied"] in passed, True)

    # No Debian archive among the sources: the fill says so, and says when
    # the only one is Debian's security archive, whose pool holds security
    # updates alone.
    refused = [
        (case("only a vendor's source", {"sources.list.d/vendor.sources": vendor}, None),
         "no Debian archive is configured"),
        (case("only Debian's security archive", {"sources.list.d/debian.sources": security}, None),
         f"no Debian archive is configured: APT's sources name only Debian's security archive "
         f"({host.base}/debian-security/)"),
    ]
    for c, message in refused:
        one, status, said, _ = fill(source, work, c, row, host, plain, proxy)
        expect(f"{c['what']}: the fill stops", status, 1)
        expect(f"{c['what']}: and says why", message in said, True)
        expect(f"{c['what']}: nothing is put in place", one.folders(), [])

    # A source APT's lists know nothing of, whose server cannot be reached (nothing listens there, or
    # no route leads to it: a multicast address, which TCP never reaches, as offline for a mirror named
    # by its address): not "no archive is configured", but that it could not be asked, with APT's
    # words, after saying what it asks.
    # A port nothing listens on, and none of the tests beside this one takes meanwhile.
    nowhere = f"http://127.0.0.1:{closed_port()}"
    for server, words, how in ((nowhere, "Could not connect to 127.0.0.1:", "nothing listens"),
                               ("http://224.0.0.1", "Cannot initiate the connection to 224.0.0.1:80", "no route")):
        c = case(f"a source whose server cannot be reached ({how}), APT's lists empty",
                 {"sources.list.d/debian.sources": deb822(f"{server}/debian", "bookworm")}, None, update=False)
        one, status, said, _ = fill(source, work, c, row, host, plain, proxy)
        expect(f"{c['what']}: the fill stops", status, 1)
        check(f"{c['what']}: it says what it asks first",
              f"asking {server}/debian/ for its Release file of bookworm, which APT's lists lack" in said, said)
        check(f"{c['what']}: it says the archive could not be asked, with APT's words",
              f"its Release file could not be fetched from {server}/debian/dists/bookworm/InRelease: {words}" in said
              and "no Debian archive is configured" not in said, said)
        expect(f"{c['what']}: nothing is put in place", one.folders(), [])


def fill(source, work, c, row, host, plain, proxy):
    """One fill of ROW on case C's APT configuration; (the Fill, status, what it said, the requests the
    proxy passed during the fill)."""
    registry = host.base + "/npm/"
    one = Fill(work, host.ca_file, c["sources"], c["apt_conf"], c["auth"])
    if c["update"]:
        updated = one.update(registry)
        check(f"{c['what']}: apt-get update reads the test's sources", updated is None, updated)
    for server in (host, plain):
        server.requests.clear()
    proxy.requests.clear()
    status, said = one.run(source, registry, [row], env=c["env"])
    return one, status, said, list(proxy.requests)


if __name__ == "__main__":
    sys.exit(main())
