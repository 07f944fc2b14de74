#!/usr/bin/env python3
"""An independent Ivy peer, written from the wire-protocol description alone, that checks the
exact bytes our agent sends and feeds it hostile input while it must keep working.

    peer_check.py AGENT_EXECUTABLE [PORT]

AGENT_EXECUTABLE is ivy_test_agent (our library driven over stdin/stdout). Everything runs on
127.255.255.255:PORT and 127.0.0.1; without PORT, on a free port the kernel picks (as the
other bus tests do, so that tests running side by side never share a bus). Exit status 0
when every check passes.
"""
import os
import re
import select
import socket
import subprocess
import sys
import time

STX, ETX = b"\x02", b"\x03"
TIMEOUT = 60.0


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok -", what, flush=True)


class Agent:
    """Our agent in a child process: commands in, event lines out."""

    def __init__(self, exe, bus, name, binds):
        args = [exe, bus, name, "--quit-on-die"]
        for b in binds:
            args += ["--bind", b]
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.buffer = b""
        self.lines = []

    def tell(self, command):
        self.proc.stdin.write(command.encode() + b"\n")
        self.proc.stdin.flush()

    def _read(self, timeout):
        ready, _, _ = select.select([self.proc.stdout], [], [], timeout)
        if not ready:
            return False
        data = os.read(self.proc.stdout.fileno(), 1 << 16)
        if not data:
            return False
        self.buffer += data
        *complete, self.buffer = self.buffer.split(b"\n")
        self.lines += [line.decode("utf-8", "replace") for line in complete]
        return True

    def wait_line(self, predicate, what, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while True:
            for line in self.lines:
                if predicate(line):
                    return line
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                raise Failure("agent never printed " + what + "; last lines: "
                              + repr(self.lines[-5:]))

    def wait_count(self, prefix, count, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while sum(1 for line in self.lines if line.startswith(prefix)) < count:
            left = deadline - time.monotonic()
            if left <= 0 or not self._read(left):
                return False
        return True


class Link:
    """One TCP link to the agent, reading whole LF-terminated lines."""

    def __init__(self, sock):
        self.sock = sock
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def send(self, data):
        self.sock.sendall(data)

    def line(self, timeout=TIMEOUT):
        """The next line without its LF, or None at end of stream or timeout."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                return None
            try:
                data = self.sock.recv(1 << 16)
            except ConnectionResetError:
                data = b""
            if not data:
                return None
            self.buffer += data
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line

    def lines(self, n):
        return [self.line() for _ in range(n)]

    def closed(self, timeout=TIMEOUT):
        """True when the agent closes the link (anything it sends first is dropped)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.sock], [], [], deadline - time.monotonic())
            if not ready:
                return False
            try:
                if not self.sock.recv(1 << 16):
                    return True
            except ConnectionResetError:
                return True
        return False


def handshake(port, name, subscriptions):
    data = b"6 %d" % port + STX + name + b"\n"
    for sub_id, regex in subscriptions:
        data += b"1 %d" % sub_id + STX + regex + b"\n"
    return data + b"5 0" + STX + b"\n"


def udp_socket(port):
    """The bus port, shared as the agents share it. Port 0: bound first without sharing
    options, the socket gets a port no socket holds, and the kernel hands it to no other
    socket bound that way while this one, or an agent, holds it."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    if port == 0:
        s.bind(("0.0.0.0", 0))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if hasattr(socket, "SO_REUSEPORT"):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    if port != 0:
        s.bind(("0.0.0.0", port))
    return s


def listener():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    s.listen(8)
    return s


def run(exe, port):
    udp = udp_socket(port)
    port = udp.getsockname()[1]
    bus = "127.255.255.255:%d" % port
    agent = Agent(exe, bus, "Plimo", [r"^(.*)", r"^py (\w+) ?(\w+)?"])
    try:
        checks(agent, port, udp)
    finally:
        if agent.proc.poll() is None:
            agent.proc.kill()
            agent.proc.wait()


def checks(agent, port, udp):
    started = agent.wait_line(lambda l: l.startswith("started "), "started")
    agent_port = int(started.split()[1])

    # The announcement: one datagram, "3 <port> <id> <name>\n", short, id without blanks.
    udp.settimeout(TIMEOUT)
    datagram, source = udp.recvfrom(4096)
    m = re.fullmatch(rb"3 (\d+) (\S+) Plimo\n", datagram)
    check(m is not None, "announcement is '3 <port> <id> Plimo\\n': %r" % datagram)
    check(int(m.group(1)) == agent_port, "announced port is the listening port")
    check(len(m.group(2)) < 128 and len(datagram) < 256,
          "id under 128 and datagram under 256 bytes")
    check(source[0] == "127.0.0.1", "announcement comes from 127.0.0.1")

    # We were running first, so we connect; the agent speaks first without waiting for us.
    main = Link(socket.create_connection(("127.0.0.1", agent_port), timeout=TIMEOUT))
    first = main.lines(4)
    check(first[0] == b"6 %d" % agent_port + STX + b"Plimo", "StartRegexp carries port and name")
    check(sorted(first[1:3]) == sorted([b"1 0" + STX + rb"^(.*)",
                                         b"1 1" + STX + rb"^py (\w+) ?(\w+)?"]),
          "one AddRegexp per subscription: %r" % first[1:3])
    check(first[3] == b"5 0" + STX, "EndRegexp closes the handshake")

    py_server = listener()
    py_port = py_server.getsockname()[1]
    main.send(handshake(py_port, b"PYPEER",
                        [(0, rb"^(.*)"), (1, rb"^Plimo (.*)"), (2, rb"^opt(a)?(b)?")]))
    ready = sorted(main.lines(2))
    check(ready == sorted([b"2 0" + STX + b"Plimo Ready" + ETX, b"2 1" + STX + b"Ready" + ETX]),
          "ready message once per matching subscription: %r" % ready)
    agent.wait_line(lambda l: l == "connected PYPEER", "connected PYPEER")

    # Sender-side matching: groups 1..last captured, unmatched ones empty, each ETX-terminated.
    agent.tell("send optb")
    got = sorted(main.lines(2))
    check(got == sorted([b"2 0" + STX + b"optb" + ETX, b"2 2" + STX + ETX + b"b" + ETX]),
          "'optb' gives '' and 'b' to ^opt(a)?(b)?: %r" % got)
    agent.tell("send opt")
    got = sorted(main.lines(2))
    check(got == sorted([b"2 0" + STX + b"opt" + ETX, b"2 2" + STX]),
          "'opt' gives no argument: %r" % got)
    agent.wait_line(lambda l: l == "sent 2", "sent 2")

    # Our messages to it, split as a C receiver does.
    main.send(b"2 1" + STX + b"a" + ETX + ETX + b"\n2 0" + STX + b"x" + ETX + b"\n")
    agent.wait_line(lambda l: l == "msg 1 a|", "msg 1 a|")
    agent.wait_line(lambda l: l == "msg 0 x", "msg 0 x")
    main.send(b"9 42" + STX + b"\n")
    check(main.line() == b"10 42" + STX, "Ping 42 answered with Pong 42")

    # Hostile input on the main link: all skipped or answered, the link stays.
    main.send(b"hello\n\xff\xfe\n3 java.lang.Exception: bad\n2 99" + STX + b"x" + ETX
              + b"\n42 0" + STX + b"\n")
    main.send(b"1 5" + STX + b"^(x\n")
    error = main.line()
    check(error is not None
          and re.fullmatch(rb"3 \d+\x02Error compiling '\^\(x', .+", error) is not None,
          "invalid regex answered with an Error line: %r" % error)
    agent.tell("send (x")
    check(main.line() == b"2 0" + STX + b"(x" + ETX, "the invalid regex never matches")

    flood = 100000
    chunk = b"".join(b"2 0" + STX + b"flood %06d" % i + ETX + b"\n" for i in range(flood))
    main.send(chunk)
    check(agent.wait_count("msg 0 flood ", flood, timeout=60),
          "%d flooded messages all delivered" % flood)
    main.send(b"9 43" + STX + b"\n")
    check(main.line() == b"10 43" + STX, "still answering after the flood")

    # A second application sending a 2 MiB line: the line is discarded up to its LF with one
    # Error line, the link stays and the rest is unaffected.
    hostile_server = listener()
    hostile = Link(socket.create_connection(("127.0.0.1", agent_port), timeout=TIMEOUT))
    hostile.send(handshake(hostile_server.getsockname()[1], b"HOSTILE", []))
    agent.wait_line(lambda l: l == "connected HOSTILE", "connected HOSTILE")
    hostile.send(b"2 0" + STX + b"z" * (2 << 20) + ETX + b"\n9 45" + STX + b"\n")
    answers = []
    while not answers or answers[-1] not in (None, b"10 45" + STX):
        answers.append(hostile.line())  # the agent's own handshake comes first
    check([a for a in answers if a and a.startswith(b"3 ")] ==
          [b"3 0" + STX + b"line longer than 1048576 bytes discarded"],
          "a 2 MiB line is answered with one Error line")
    check(answers[-1] == b"10 45" + STX, "its sender is still linked")
    hostile.sock.close()
    agent.wait_line(lambda l: l == "disconnected HOSTILE", "disconnected HOSTILE")

    # DelRegexp: that subscription no longer matches.
    main.send(b"4 1" + STX + b"\n9 44" + STX + b"\n")
    check(main.line() == b"10 44" + STX, "Ping after DelRegexp")
    agent.tell("send Plimo x")
    check(main.line() == b"2 0" + STX + b"Plimo x" + ETX, "only ^(.*) still matches 'Plimo x'")
    agent.wait_line(lambda l: l == "sent 1", "sent 1")

    # We announce a second application; the agent, already running, connects to it.
    announced = listener()
    announced.settimeout(TIMEOUT)
    out = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    out.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    # First announcements it must ignore: garbage, a wrong version, its own id.
    other_version = listener()
    to_bus = ("127.255.255.255", port)
    for junk in [b"hello\n", b"\xff" * 300, b"3 notaport id x\n", b"3 0 id x\n", b"\n",
                 b"4 %d pyid4 V4\n" % other_version.getsockname()[1],
                 b"3 %d %s SELF\n" % (other_version.getsockname()[1], m.group(2))]:
        out.sendto(junk, to_bus)
    out.sendto(b"3 %d pyid:%d PYANN\n" % (announced.getsockname()[1], os.getpid()), to_bus)
    conn, _ = announced.accept()
    late = Link(conn)
    check(late.line() == b"6 %d" % agent_port + STX + b"Plimo",
          "the agent connects to an announced peer")
    late.send(handshake(announced.getsockname()[1], b"PYANN", []))
    agent.wait_line(lambda l: l == "connected PYANN", "connected PYANN")
    # Datagrams are handled in order, so a connection to the ignored ones would be here by now.
    check(select.select([other_version], [], [], 0)[0] == [],
          "bad, other-version and own-id announcements are ignored")
    late.send(b"0 0" + STX + b"\n")
    agent.wait_line(lambda l: l == "disconnected PYANN", "Bye ends a peer")

    # Die: Bye to every peer, then the agent's application quits.
    main.send(b"8 0" + STX + b"\n")
    rest = []
    while True:
        line = main.line()
        if line is None:
            break
        rest.append(line)
    check(rest == [b"0 0" + STX], "Die answered with Bye, then the link closes: %r" % rest)
    check(agent.proc.wait(timeout=TIMEOUT) == 0, "the agent's process quits with status 0")
    agent.wait_line(lambda l: l == "die PYPEER", "die PYPEER")


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    try:
        run(sys.argv[1], int(sys.argv[2]) if len(sys.argv) == 3 else 0)
    except (Failure, OSError, subprocess.TimeoutExpired) as e:
        print("FAIL -", e, flush=True)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
