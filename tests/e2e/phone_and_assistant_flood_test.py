#!/usr/bin/env python3
"""End-to-end test of a paired phone and an assistant beside hostile clients on loopback, in the
real application (tavik under Xvfb through WebKitWebDriver, the phone simulator over real TLS, a
fresh temporary profile). The sync server listens on every address, so the clients come from
127.0.0.2 and up, as devices of the LAN would:

1. sixteen connections from four addresses each send an unsigned `PUT /file/x` declaring
   100,000,000 bytes, trickle 100 of them every 0.1 s, close after 1.1 s and open again at once:
   the paired phone's signed hellos, each on a new connection, are answered;
2. with a pairing window open, sixteen `POST /pair/start` bodies declaring 2,000 bytes are
   dribbled a byte every 0.5 s from two addresses: the phone's hellos are answered, and a new
   phone pairs with the window's code;
2b. with nothing else on the server, a new phone pairs with each request's body sent 1.5 s, then
   5 s, after its head;
3. with the MCP server on, connections from six addresses each send one byte and nothing more,
   about 145 new ones a second, then each opened again as soon as the server ends it: the
   assistant's pings with its token on new connections are answered, and its idle connections
   with the token stay open and answer;
4. three processes of that flood at once (558 connections), and the assistant's pings whose head
   goes out in two writes 0.3 s and then 1 s apart, the first ending with its token's line: they
   are answered.

Each phase prints its counts ("count: ...") and asserts at least 9 answers of 10 (every idle
connection of the assistant kept, and the new phone paired).

Usage: phone_and_assistant_flood_test.py <path of tavik> <path of tavik_loopback_flood>
"""

import json
import os
import selectors
import socket
import ssl
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "fixtures", "phone_sim"))

from meeting_test import set_passphrase  # noqa: E402
from page_startup_test import Page, first_run  # noqa: E402
from pending_steps import pending_steps  # noqa: E402
from phone_and_assistant_test import enable_mcp, ok, open_pairing_window, pair_phone, wait_listed  # noqa: E402
from tavik_webdriver import Failure, TavikRun, call, expect, run_with_deadline, wait_for  # noqa: E402

DEADLINE_S = 180
HELLOS = 10
# The hellos and pings are spread out, so that they meet the clients at every point of their cycle.
BETWEEN_HELLOS_S = 0.15
# A phone gives up on a desktop that keeps it waiting this long.
PHONE_TIMEOUT_S = 10
PINGS = 10
PING = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"}, separators=(",", ":")).encode()
PONG = b'{"id":1,"jsonrpc":"2.0","result":{}}'
KEPT = 4

PENDING = {}
step = pending_steps(PENDING)
COUNTS = {}

# Linux: the source port is picked at connect, not held from bind (many short connections).
IP_BIND_ADDRESS_NO_PORT = getattr(socket, "IP_BIND_ADDRESS_NO_PORT", 24)


def counted(label, answered, of, wanted):
    """Prints a count for the closing note and fails below `wanted`."""
    COUNTS[label] = f"{answered} of {of}"
    print(f"count: {label}: {answered} of {of}")
    if answered < wanted:
        raise Failure(f"{label}: {answered} of {of}, wanted at least {wanted}")


class Trickle:
    """Connections from the given source addresses, each sending a request head that declares a body
    and then `piece` bytes of it every `pace` seconds; each closes after `hold` seconds (or when the
    server ends it) and opens again at once."""

    def __init__(self, port, sources, head, piece, pace, hold):
        self.port, self.head, self.piece, self.pace, self.hold = port, head, b"x" * piece, pace, hold
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        self.tls.check_hostname = False
        self.tls.verify_mode = ssl.CERT_NONE
        self.lock = threading.Lock()
        self.heads = self.bytes = self.refused = self.ended = 0
        self.stopping = threading.Event()
        self.threads = [threading.Thread(target=self._run, args=(source,), daemon=True) for source in sources]
        for thread in self.threads:
            thread.start()

    def _add(self, name, amount=1):
        with self.lock:
            setattr(self, name, getattr(self, name) + amount)

    def _once(self, source):
        """One connection: whether its head went out."""
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            raw.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            raw.settimeout(5)
            raw.bind((source, 0))
            raw.connect(("127.0.0.1", self.port))
            conn = self.tls.wrap_socket(raw, server_hostname="desk")
            conn.sendall(self.head)
        except (OSError, ssl.SSLError):
            raw.close()
            return False
        self._add("heads")
        close_at = time.monotonic() + self.hold
        try:
            while not self.stopping.is_set():
                left = close_at - time.monotonic()
                if self.stopping.wait(min(self.pace, max(left, 0))) or time.monotonic() >= close_at:
                    break
                conn.sendall(self.piece)
                self._add("bytes", len(self.piece))
        except (OSError, ssl.SSLError):
            self._add("ended")
        finally:
            conn.close()
        return True

    def _run(self, source):
        while not self.stopping.is_set():
            if not self._once(source):
                self._add("refused")
                # A server that refuses at once is not met with a flood from here.
                self.stopping.wait(0.02)

    def wait_under_way(self, pieces=3):
        """Until every connection has sent its head and a few pieces: the server holds them all."""
        wanted = len(self.threads) * pieces * len(self.piece)
        wait_for("the trickle gets going", lambda: self.heads >= len(self.threads) and self.bytes >= wanted,
                 timeout_s=30)

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(timeout=10)
        return {"heads": self.heads, "body bytes": self.bytes, "refused before the head": self.refused,
                "ended by the server": self.ended}


def sources(addresses, each):
    return [f"127.0.0.{2 + address}" for address in range(addresses) for _ in range(each)]


def head_declaring(method, target, length):
    return f"{method} {target} HTTP/1.1\r\nHost: desk\r\nContent-Length: {length}\r\n\r\n".encode()


def hellos_answered(phone):
    """The phone's signed hellos, each on a new connection: how many were answered 200, and the
    slowest answer in seconds."""
    body = json.dumps({"v": 5, "device_id": phone.device_id}).encode()
    statuses, slowest = [], 0.0
    for i in range(HELLOS):
        if i:
            time.sleep(BETWEEN_HELLOS_S)
        started = time.monotonic()
        try:
            status, _ = phone.signed("POST", "/hello", body)
        except (OSError, ssl.SSLError) as failure:
            status = type(failure).__name__
        slowest = max(slowest, time.monotonic() - started)
        statuses.append(status)
    print(f"the hellos' answers: {statuses}, the slowest {slowest:.2f} s")
    return sum(1 for s in statuses if s == 200)


def run_phase(name, body):
    started = time.monotonic()
    body()
    print(f"figure: {name} {time.monotonic() - started:.1f} s")


def pairs(newcomer, code, what):
    """1 when the new phone pairs with the code, 0 when it does not (a refusal, a closed connection or a
    broken answer alike)."""
    from phone_sim import CheckFailed
    try:
        newcomer.pair(code)
        return 1
    except (CheckFailed, OSError, ssl.SSLError, ValueError, KeyError) as failure:
        print(f"{what}: {type(failure).__name__}: {failure}")
        return 0


# --- 1. Refused uploads trickled ------------------------------------------------------------------

@step("the phone's hellos are answered beside trickled refused uploads")
def refused_uploads(phone):
    trickle = Trickle(phone.port, sources(4, 4), head_declaring("PUT", "/file/x", 100_000_000),
                      piece=100, pace=0.1, hold=1.1)
    try:
        trickle.wait_under_way()
        heads_before = trickle.heads
        answered = hellos_answered(phone)
        reopened = trickle.heads > heads_before
    finally:
        clients = trickle.stop()
    print(f"the trickling clients: {clients}")
    counted("hellos beside trickled refused uploads", answered, HELLOS, HELLOS - 1)
    expect("the trickling clients opened new connections meanwhile", reopened, True)


# --- 2. Pairing starts dribbled into an open window ---------------------------------------------------

@step("the phone's hellos are answered and a new phone pairs beside dribbled pairing starts")
def dribbled_pairing_starts(page, phone):
    from phone_link import LinkedPhone
    code, port = open_pairing_window(page)
    # Held as long as the server keeps them.
    trickle = Trickle(port, sources(2, 8), head_declaring("POST", "/pair/start", 2_000),
                      piece=1, pace=0.5, hold=60)
    newcomer = LinkedPhone("127.0.0.1", port, name="Second phone")
    newcomer.timeout = PHONE_TIMEOUT_S
    try:
        trickle.wait_under_way()
        answered = hellos_answered(phone)
        paired = pairs(newcomer, code, "the new phone's pairing")
    finally:
        clients = trickle.stop()
    print(f"the dribbling clients: {clients}")
    counted("hellos beside dribbled pairing starts", answered, HELLOS, HELLOS - 1)
    counted("new phone paired with the window's code beside dribbled pairing starts", paired, 1, 1)
    wait_listed(page, newcomer)


# --- 2b. Pairing bodies sent a while after their heads -----------------------------------------------

# Seconds between each pairing request's head and its body: a phone whose HTTP stack writes them apart,
# or whose link is congested.
BODY_DELAYS_S = (1.5, 5.0)


@step("a new phone pairs with its bodies sent a while after their heads")
def delayed_pairing_bodies(page):
    from phone_link import LinkedPhone
    for delay in BODY_DELAYS_S:
        code, port = open_pairing_window(page)
        newcomer = LinkedPhone("127.0.0.1", port, name=f"Phone with bodies {delay:g} s late")
        newcomer.timeout = PHONE_TIMEOUT_S
        newcomer.body_delay = delay
        started = time.monotonic()
        paired = pairs(newcomer, code, f"the pairing with bodies {delay:g} s late")
        print(f"figure: pairing with bodies {delay:g} s after their heads {time.monotonic() - started:.1f} s")
        counted(f"new phone paired with its bodies {delay:g} s after their heads", paired, 1, 1)
        wait_listed(page, newcomer)


# --- 3. One-byte flood of the MCP port ------------------------------------------------------------

def read_answer(conn):
    """The status and body of one HTTP answer on a connection (None when it closed or went quiet)."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            piece = conn.recv(65536)
            if not piece:
                return None, b""
            data += piece
        head, _, body = data.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        length = next((int(line.split(":", 1)[1]) for line in lines[1:]
                       if line.lower().startswith("content-length:")), 0)
        while len(body) < length:
            piece = conn.recv(65536)
            if not piece:
                break
            body += piece
        return int(lines[0].split()[1]), body
    except (OSError, ValueError, IndexError):
        return None, b""


def ping(conn, port, token, close):
    request = (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nContent-Type: application/json\r\n"
               f"Authorization: Bearer {token}\r\nContent-Length: {len(PING)}\r\n"
               + ("Connection: close\r\n" if close else "") + "\r\n").encode() + PING
    try:
        conn.sendall(request)
    except OSError:
        return None
    status, body = read_answer(conn)
    return status if status != 200 or body == PONG else f"200 {body[:80]!r}"


def fresh_ping(port, token):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PHONE_TIMEOUT_S) as conn:
            return ping(conn, port, token, close=True)
    except OSError as failure:
        return type(failure).__name__


class PacedOneByteFlood:
    """Connections from the given source addresses, opened at `per_second` in turn, each sending
    one byte of a request head and nothing more, closed when the server ends them; at most `most`
    are open at once."""

    def __init__(self, port, sources, per_second, most):
        self.port, self.sources, self.per_second, self.most = port, sources, per_second, most
        self.opened = self.closed = 0
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _open(self, source, watched):
        conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            conn.setsockopt(socket.IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, 1)
            conn.settimeout(1)
            conn.bind((source, 0))
            conn.connect(("127.0.0.1", self.port))
            conn.sendall(b"P")
        except OSError:
            conn.close()
            return
        conn.setblocking(False)
        watched.register(conn, selectors.EVENT_READ)
        self.opened += 1

    def _run(self):
        watched = selectors.DefaultSelector()
        started, turn = time.monotonic(), 0
        while not self.stopping.is_set():
            due = started + turn / self.per_second
            for key, _ in watched.select(timeout=max(0.0, min(due - time.monotonic(), 0.05))):
                # Nothing is ever sent to these but their end.
                watched.unregister(key.fileobj)
                key.fileobj.close()
                self.closed += 1
            if time.monotonic() >= due:
                if len(watched.get_map()) < self.most:
                    self._open(self.sources[turn % len(self.sources)], watched)
                turn += 1
        for key in list(watched.get_map().values()):
            key.fileobj.close()

    def stop(self):
        self.stopping.set()
        self.thread.join(timeout=10)
        return self.closed


class BinaryOneByteFlood:
    """The loopback flood program's one-byte connections from the given source addresses, each
    opened again as soon as the server ends it."""

    def __init__(self, binary, port, sources):
        self.process = subprocess.Popen(
            [binary, "--one-byte", str(port)] + [f"{source}={sources.count(source)}" for source in dict.fromkeys(sources)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.opened = int(self.process.stdout.readline().split()[1])

    def stop(self):
        self.process.stdin.close()
        try:
            line = self.process.stdout.readline().split()
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return 0
        return int(line[1]) if line and line[0] == "closed" else 0


# Six addresses, 31 connections each, as the flood that was measured against the app.
FLOOD_SOURCES = [f"127.0.0.{address}" for address in range(2, 8) for _ in range(31)]
FLOODS = [
    # About 145 new connections a second, the rate measured against an earlier server.
    ("one-byte flood at 145 a second", lambda binary, port: PacedOneByteFlood(port, FLOOD_SOURCES, 145, 186)),
    # Each connection opened again as soon as the server ends it: as fast as the server takes them.
    ("one-byte flood as fast as the server closes", lambda binary, port: BinaryOneByteFlood(binary, port, FLOOD_SOURCES)),
]


@step("the assistant's pings are answered and its idle connections kept beside one-byte floods")
def one_byte_floods(page, flood_binary):
    status = enable_mcp(page)
    port, token = status["port"], status["token"]
    for name, make in FLOODS:
        run_phase(name, lambda: one_byte_flood(name, lambda: make(flood_binary, port), port, token))


def one_byte_flood(name, flood_maker, port, token):
    kept = [socket.create_connection(("127.0.0.1", port), timeout=PHONE_TIMEOUT_S) for _ in range(KEPT)]
    try:
        expect("the assistant's idle connections answer before the flood",
               [ping(conn, port, token, close=False) for conn in kept], [200] * KEPT)
        started = time.monotonic()
        flood = flood_maker()
        try:
            # Past the grace a connection gets to send its head, for the flood's first ones.
            time.sleep(1.5)
            opened = flood.opened
            statuses = []
            for i in range(PINGS):
                if i:
                    # Spread over the flood's cycle, as the hellos are.
                    time.sleep(BETWEEN_HELLOS_S)
                statuses.append(fresh_ping(port, token))
            kept_statuses = [ping(conn, port, token, close=False) for conn in kept]
        finally:
            closed = flood.stop()
        seconds = time.monotonic() - started
    finally:
        for conn in kept:
            conn.close()
    print(f"{name}: {opened} connections open after 1.5 s, {closed} closed by the server in {seconds:.1f} s, "
          f"{closed / seconds:.0f} a second")
    print(f"{name}: the fresh pings' answers: {statuses}; the idle connections' answers: {kept_statuses}")
    counted(f"assistant's fresh pings beside the {name}", sum(1 for s in statuses if s == 200), PINGS, PINGS - 1)
    counted(f"assistant's idle connections kept beside the {name}", sum(1 for s in kept_statuses if s == 200), KEPT,
            KEPT)
    # Fewer and the flood has not reached past what the server holds.
    if opened < 150:
        raise Failure(f"{name}: {opened} connections opened in 1.5 s")


# --- 4. An assistant's head in two writes beside the one-byte flood ------------------------------

# Three of the flood program's processes, 558 connections, as the flood the split heads were measured against.
SPLIT_FLOOD_PROCESSES = 3
SPLIT_GAPS_S = (0.3, 1.0)


def split_head_ping(port, token, gap_s):
    """A ping on a new connection whose head goes out in two writes `gap_s` apart, the first ending
    with the token's line: its status, or what ended it."""
    first = (f"POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nAuthorization: Bearer {token}\r\n").encode()
    rest = (f"Content-Type: application/json\r\nContent-Length: {len(PING)}\r\nConnection: close\r\n\r\n").encode() + PING
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=PHONE_TIMEOUT_S) as conn:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            conn.sendall(first)
            time.sleep(gap_s)
            conn.sendall(rest)
            status, body = read_answer(conn)
    except OSError as failure:
        return type(failure).__name__
    return status if status != 200 or body == PONG else f"200 {body[:80]!r}"


@step("the assistant's pings whose heads come in two writes are answered beside the one-byte flood")
def split_heads_beside_flood(page, flood_binary):
    # The server the one-byte phase switched on.
    status = ok(call(page.driver, "mcp_status", {}), "mcp_status")
    expect("the MCP server still runs", status["running"], True)
    port, token = status["port"], status["token"]
    run_phase("split heads phase", lambda: split_heads(flood_binary, port, token))


def split_heads(flood_binary, port, token):
    floods = [BinaryOneByteFlood(flood_binary, port, FLOOD_SOURCES) for _ in range(SPLIT_FLOOD_PROCESSES)]
    try:
        opened = sum(flood.opened for flood in floods)
        # Past the grace a connection gets to send its head, for the flood's first ones.
        time.sleep(1.5)
        answers = {}
        for gap_s in SPLIT_GAPS_S:
            answers[gap_s] = [split_head_ping(port, token, gap_s) for _ in range(PINGS)]
    finally:
        closed = sum(flood.stop() for flood in floods)
    print(f"split heads: {opened} flood connections open, {closed} closed by the server")
    for gap_s, statuses in answers.items():
        print(f"split heads {gap_s * 1000:.0f} ms apart: {statuses}")
    for gap_s, statuses in answers.items():
        counted(f"assistant's pings with the head in two writes {gap_s * 1000:.0f} ms apart beside the one-byte flood",
                sum(1 for s in statuses if s == 200), PINGS, PINGS - 1)
    if opened < 3 * 150:
        raise Failure(f"split heads: {opened} flood connections opened")


def run(binary, flood_binary):
    started = time.monotonic()
    with TavikRun(binary) as tavik:
        page = Page(tavik, tavik.open_app())
        first_run(page)
        set_passphrase(page)
        phone = pair_phone(page)
        phone.timeout = PHONE_TIMEOUT_S
        run_phase("refused uploads phase", lambda: refused_uploads(phone))
        run_phase("pairing starts phase", lambda: dribbled_pairing_starts(page, phone))
        run_phase("late pairing bodies phase", lambda: delayed_pairing_bodies(page))
        one_byte_floods(page, flood_binary)
        split_heads_beside_flood(page, flood_binary)
        for label, count in COUNTS.items():
            print(f"summary: {label}: {count}")
        print(f"whole test {time.monotonic() - started:.0f} s")
        return 0


if __name__ == "__main__":
    run_with_deadline(lambda: run(sys.argv[1], sys.argv[2]), DEADLINE_S)
