#!/usr/bin/env python3
"""npm installs the page's packages behind a proxy that intercepts TLS with a CA the system's store
holds, as curl and APT trust it, and a certificate that nothing trusts is said with the fill's hint.

Usage: npm_ci_test.py SOURCE_DIR NPM

scripts/lib/npm-ci.sh (what the build and scripts/test install packages with) runs NPM on a lock
file of the test's own whose package a loopback registry serves over HTTPS. The system's store is a
bundle of the test's own (SSL_CERT_FILE, the file OpenSSL reads in its place), so that the
machine's store is never changed: it holds the registry's CA, which Node.js was not built with.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, expect, report  # noqa: E402
from runtime_fill import Host, integrity, npm_tarball  # noqa: E402
from test_ports import lease_port as closed_port  # noqa: E402

TIMEOUT = 180
HINT = ("the registry's certificate is not trusted here: a proxy that intercepts TLS, or a CA certificate missing "
        "from the system's store (/etc/ssl/certs), is the usual cause")


class Nowhere:
    """A registry at an address no server listens at."""

    def __init__(self, base):
        self.base = base
        self.requests = []


def project(folder, registry_base, tarball):
    """A folder whose package-lock.json pins demo-lib 1.0.0 at REGISTRY_BASE."""
    os.makedirs(folder)
    manifest = {"name": "page", "version": "1.0.0", "dependencies": {"demo-lib": "1.0.0"}}
    lock = {"name": "page", "version": "1.0.0", "lockfileVersion": 3, "requires": True,
            "packages": {"": manifest,
                         "node_modules/demo-lib": {
                             "version": "1.0.0",
                             "resolved": f"{registry_base}/npm/demo-lib/-/demo-lib-1.0.0.tgz",
                             "integrity": integrity(tarball)}}}
    for name, value in (("package.json", manifest), ("package-lock.json", lock)):
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            json.dump(value, f)
    return folder


def main():
    source, npm = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="tavik-npm-ci-") as work:
        trusted = Host(os.path.join(work, "registry"))
        # A registry of another CA: a proxy whose CA the system's store lacks.
        untrusted = Host(os.path.join(work, "intercepted"), ca_common_name="Tavik Test Intercepting CA")
        try:
            tarball = npm_tarball("demo-lib", "1.0.0", {"package/index.js": b"module.exports = 1;\n"})
            for host in (trusted, untrusted):
                host.put("npm/demo-lib/-/demo-lib-1.0.0.tgz", tarball)
            store = os.path.join(work, "system-store.pem")
            with open(trusted.ca_file, "rb") as ca, open(store, "wb") as bundle:
                bundle.write(ca.read())
            home = os.path.join(work, "home")
            os.makedirs(home)
            # Hermetic: no CA, proxy or npm setting of the caller's applies; a cache of the test's own.
            env = {k: v for k, v in os.environ.items()
                   if k not in ("NODE_EXTRA_CA_CERTS", "NODE_OPTIONS", "SSL_CERT_DIR", "CURL_CA_BUNDLE")
                   and not k.lower().endswith("_proxy") and not k.lower().startswith("npm_config_")}
            env.update({"HOME": home, "SSL_CERT_FILE": store, "npm_config_fetch_retries": "0",
                        "npm_config_update_notifier": "false"})

            def npm_ci(host, name, npmrc="", wrapper=(), **extra):
                folder = project(os.path.join(work, name), host.base, tarball)
                if npmrc:
                    with open(os.path.join(folder, ".npmrc"), "w", encoding="utf-8") as f:
                        f.write(npmrc)
                host.requests.clear()
                # A cache of each install's own: a tarball cached before is never asked for.
                run = subprocess.run([*wrapper, os.path.join(source, "scripts", "lib", "npm-ci.sh"), npm, folder],
                                     env=dict(env, npm_config_cache=os.path.join(work, name + "-cache"), **extra),
                                     capture_output=True, text=True, timeout=TIMEOUT)
                return run, folder

            run, folder = npm_ci(trusted, "trusted")
            expect("npm installs from a registry only the system's store trusts", run.returncode, 0)
            check("the package is installed", os.path.isfile(os.path.join(folder, "node_modules", "demo-lib",
                                                                          "index.js")), run.stderr)
            expect("its tarball came from the registry", trusted.requests, ["/npm/demo-lib/-/demo-lib-1.0.0.tgz"])
            check("no hint is said when it works", HINT not in run.stderr, run.stderr)

            # A file of CAs of the caller's own (NODE_EXTRA_CA_CERTS) is added to the system's store, not put
            # in its place: one without the registry's CA, one that is gone, one with a certificate Node.js
            # cannot read (it stops there).
            unreadable = os.path.join(work, "broken.pem")
            with open(unreadable, "w", encoding="utf-8") as f:
                f.write("-----BEGIN CERTIFICATE-----\nMIIBnotbase64\n-----END CERTIFICATE-----\n")
            for case, theirs in (("another CA's", untrusted.ca_file), ("a missing", os.path.join(work, "gone.pem")),
                                 ("an unreadable", unreadable)):
                name = "theirs-" + case.split()[-1].strip("'s")
                run, folder = npm_ci(trusted, name, NODE_EXTRA_CA_CERTS=theirs)
                expect(f"with {case} file in NODE_EXTRA_CA_CERTS npm still trusts the system's store", run.returncode,
                       0)
                check(f"with {case} file in NODE_EXTRA_CA_CERTS the package is installed",
                      os.path.isfile(os.path.join(folder, "node_modules", "demo-lib", "index.js")), run.stderr)

            # npm's own cafile puts its CAs in the place of every other: the hint names it.
            run, folder = npm_ci(trusted, "own-cafile", npmrc=f"cafile={untrusted.ca_file}\n")
            check("a cafile without the registry's CA stops npm", run.returncode != 0, run.stderr)
            check("the hint names npm's cafile", f"npm's cafile setting ({untrusted.ca_file}, in an .npmrc or "
                  "npm_config_cafile) puts its CAs in the place of all others" in run.stderr, run.stderr)

            run, folder = npm_ci(untrusted, "untrusted")
            check("a registry whose certificate nothing trusts stops npm", run.returncode != 0, run.stderr)
            check("npm's error is shown", "npm error code " in run.stderr, run.stderr)
            expect("the fill's hint is said once", run.stderr.count(HINT), 1)
            check("the hint names the folder", f"npm-ci: the packages of {folder} could not be fetched: " in run.stderr,
                  run.stderr)
            check("nothing is installed", not os.path.exists(os.path.join(folder, "node_modules", "demo-lib")),
                  run.stderr)

            # A registry not reached while APT's configuration names a proxy npm does not read: the hint names
            # it, without its credentials, with the variable that gives it to npm.
            # A port nothing listens on, and none of the tests beside this one takes meanwhile.
            nowhere = f"https://127.0.0.1:{closed_port()}"
            apt_conf = os.path.join(work, "apt.conf")
            with open(apt_conf, "w", encoding="utf-8") as f:
                f.write('Acquire::https::Proxy "http://someone:secret@proxy.invalid:3128/";\n')
            run, folder = npm_ci(Nowhere(nowhere), "unreached", APT_CONFIG=apt_conf)
            check("an unreachable registry stops npm", run.returncode != 0, run.stderr)
            check("the hint names APT's proxy without its credentials, and https_proxy",
                  "APT's configuration names the proxy http://proxy.invalid:3128/, which npm does not read: if the "
                  "network is reached through it, set https_proxy to it (export https_proxy=http://proxy.invalid:3128/)"
                  in run.stderr and "secret" not in run.stderr, run.stderr)

            # A temporary folder that is full (a tmpfs of 1 MB, in a mount namespace of its own): npm's error
            # and the hint are still said.
            if os.getuid() == 0 and shutil.which("unshare"):
                full = os.path.join(work, "full-temporary-folder")
                os.makedirs(full)
                run, folder = npm_ci(untrusted, "full-tmp", wrapper=(
                    "unshare", "--mount", "--propagation", "private", "sh", "-c",
                    'mount -t tmpfs -o size=1m tavik-full-tmp "$1" && { head -c 2000000 /dev/zero >"$1/full" '
                    '2>/dev/null; TMPDIR="$1"; export TMPDIR; shift; exec "$@"; }', "sh", full))
                check("with a full temporary folder npm fails", run.returncode != 0, run.stderr)
                check("with a full temporary folder npm's error is shown", "npm error code " in run.stderr, run.stderr)
                expect("with a full temporary folder the hint is said once", run.stderr.count(HINT), 1)
        finally:
            trusted.stop()
            untrusted.stop()
    return report()


if __name__ == "__main__":
    sys.exit(main())
