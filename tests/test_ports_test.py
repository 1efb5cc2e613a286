#!/usr/bin/env python3
"""The port leases of the tests (tests/fixtures/test_ports.py): a leased port lies outside the
kernel's ephemeral range and is free; while one process holds a lease no other gets that port,
and the lease goes with the process; a port a server holds is never leased."""

import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from checks import check, expect, report  # noqa: E402
from test_ports import bindable, ephemeral_range, lease_port, lease_range  # noqa: E402

HOLDER = """
import sys
sys.path.insert(0, sys.argv[1])
from test_ports import lease_port
print(lease_port(), flush=True)
sys.stdin.read()
"""


def lease_of_one(port):
    """Whether this process is given `port` when it is the only one it may have."""
    try:
        return lease_port(tries=20, span=(port, port)) == port
    except RuntimeError:
        return False


def main():
    low, high = ephemeral_range()
    port = lease_port()
    check(f"a leased port ({port}) lies outside the ephemeral range {low}-{high}", not low <= port <= high, port)
    check("a leased port is free", bindable(port), port)
    first, last = lease_range((1024, 60999))
    expect("a machine whose ephemeral range starts low leases above it", (first, last), (61000, 65535))
    for ephemeral in ((1024, 65535), (5000, 65535), (10000, 65535)):
        try:
            span = lease_range(ephemeral)
            check(f"the ephemeral range {ephemeral} leaves no port, and a lease says so", False, span)
        except RuntimeError as error:
            named = "%d-%d" % ephemeral
            check(f"the ephemeral range {named} leaves no port, and a lease says so",
                  named in str(error) and "ip_local_port_range" in str(error), str(error))

    fixtures = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures")
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, fixtures], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    held = int(holder.stdout.readline())
    check("a port another process holds is not leased", not lease_of_one(held), held)
    holder.stdin.close()
    holder.wait(timeout=30)
    check("once that process ends, its port is leased again", lease_of_one(held), held)

    with socket.socket() as server:
        server.bind(("127.0.0.1", 0))
        server.listen(1)
        check("a port a server holds is not leased", not lease_of_one(server.getsockname()[1]))
    return report()


if __name__ == "__main__":
    sys.exit(main())
