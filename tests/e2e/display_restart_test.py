#!/usr/bin/env python3
"""The end-to-end tests' display takes a program that connects while the previous one is
leaving, as happens when a test starts the program again: a client that has connected but
not yet said hello when the display's last other client goes must still be let in."""

import os
import socket
import struct
import sys
import tempfile
import time

from tavik_webdriver import display_socket, start_xvfb

# The X11 connection setup: little-endian, protocol 11.0, no authorisation.
SETUP_REQUEST = struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0)
SETUP_SUCCESS = 1
ROUNDS = 3
SETTLE_S = 0.3


def connect(display):
    sock = socket.socket(socket.AF_UNIX)
    sock.settimeout(10)
    sock.connect(display_socket(display))
    return sock


def receive(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("the display closed the connection")
        data += chunk
    return data


def say_hello(sock):
    """The display's answer to the connection setup: 1 for success, 0 refused, 2 authenticate."""
    sock.sendall(SETUP_REQUEST)
    status, _, _, _, words = struct.unpack("<BBHHH", receive(sock, 8))
    receive(sock, words * 4)
    return status


def main():
    with tempfile.TemporaryFile() as log:
        xvfb, display = start_xvfb(dict(os.environ), log)
        try:
            for round_number in range(1, ROUNDS + 1):
                leaving = connect(display)
                if say_hello(leaving) != SETUP_SUCCESS:
                    print(f"FAILED: round {round_number}: the first client was not let in")
                    return 1
                arriving = connect(display)
                time.sleep(SETTLE_S)  # the display takes the connection in
                leaving.close()
                time.sleep(SETTLE_S)  # and sees its last running client go
                try:
                    status = say_hello(arriving)
                except OSError as e:
                    status = f"no answer ({e})"
                finally:
                    arriving.close()
                if status != SETUP_SUCCESS:
                    print(f"FAILED: round {round_number}: a client that connected while the last one "
                          f"left got {status} from the display")
                    return 1
        finally:
            xvfb.terminate()
            xvfb.wait(timeout=20)
    print(f"ok: {ROUNDS} clients that arrived as the last one left were let in")
    return 0


if __name__ == "__main__":
    sys.exit(main())
