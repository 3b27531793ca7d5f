#!/usr/bin/env python3
"""Measures our HTTP client beside libcurl and a raw-socket ceiling.

Started by bench/run, which installs what is needed and builds the programs.
Starts Debian's nginx (one worker, sendfile, a chunked location, a forward
proxy, and https with TLS 1.3 and one cipher suite, over a certificate made
with openssl for this run) and dante (SOCKS 4 and 5) on free loopback ports
with configurations written to a temporary directory, pins the servers and
the clients to different cores where there are several, and runs every case
in alternating rounds. The raw-socket ceiling speaks plain http only, so the
https cases compare our client with libcurl alone. Prints Markdown tables: time ratios and absolute figures, the
profile per request (system calls, threads started, instructions, heap
allocations, each the difference of a run of N and one of 2N requests),
peak memory, and the viewer's own path.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass, field

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB


@dataclass
class Case:
    name: str
    label: str           # {count} stands for the request count
    path: str            # on the origin server
    body: int            # bytes of each answer
    count: int           # requests per timed run
    profile_n: int       # N of the N / 2N profile runs
    extra: list = field(default_factory=list)
    route: str = ""      # "", "socks4", "socks5", "proxy"
    secure: bool = False  # https to the TLS server
    compressed: bool = False  # a coded body, decoded by both clients; body is the decoded size
    ipv6: bool = False    # to the origin server at [::1] rather than 127.0.0.1
    tls_server: str = "tls"  # which: "tls", "tls_tickets" (logs handshakes), "tls_full" (no resumption, logs)
    openssl_defaults: bool = False  # the clients run with OpenSSL's built-in defaults, not this machine's configuration


def cases():
    small, large = 1000, 10
    return [
        Case("keepalive-1k", "1 KiB x {count} kept alive", "/1k.bin", KIB, 10000, small),
        Case("newconn-1k", "1 KiB x {count}, new connection each, ReadTimeout 10000", "/1k.bin", KIB, 1000, small,
             ["--new-connection", "--read-timeout", "10000"]),
        Case("newconn-v6-1k", "1 KiB x {count} over [::1], new connection each, ReadTimeout 10000", "/1k.bin", KIB,
             1000, small, ["--new-connection", "--read-timeout", "10000"], ipv6=True),
        Case("big-10m", "10 MiB x {count} kept alive", "/10m.bin", 10 * MIB, 100, large),
        Case("chunked-1k", "1 KiB chunked x {count} kept alive", "/c64/1k.bin", KIB, 10000, small),
        Case("chunked-64k", "10 MiB chunked, 64 KiB chunks, x {count}", "/c64/10m.bin", 10 * MIB, 100, large),
        Case("chunked-4k", "10 MiB chunked, 4 KiB chunks, x {count}", "/c4/10m.bin", 10 * MIB, 100, large),
        Case("socks4", "10 MiB x {count} through dante SOCKS 4", "/10m.bin", 10 * MIB, 100, large, route="socks4"),
        Case("socks5", "10 MiB x {count} through dante SOCKS 5", "/10m.bin", 10 * MIB, 100, large, route="socks5"),
        Case("proxy-1k", "1 KiB x {count} through nginx as forward proxy", "/1k.bin", KIB, 10000, small,
             route="proxy"),
        Case("https-1k", f"https 1 KiB x {{count}} kept alive, {TLS_LABEL}", "/1k.bin", KIB, 10000, small,
             secure=True),
        Case("https-10m", f"https 10 MiB x {{count}} kept alive, {TLS_LABEL}", "/10m.bin", 10 * MIB, 100, large,
             secure=True),
        # Profiling a gigabyte under callgrind would take minutes: the 10 MiB
        # case shows the same per-byte work.
        Case("https-1g", f"https 1 GiB x {{count}}, {TLS_LABEL}", "/1g.bin", GIB, 1, 0, secure=True),
        # A text file coded once beforehand (nginx's gzip_static and a .zst
        # file served with its Content-Encoding), so the clients' decoding
        # is measured, not nginx's compressing.
        Case("gzip-10m", "10 MiB text, gzip (nginx gzip_static) x {count} kept alive", "/gz/text10m.txt",
             10 * MIB, 100, large, ["--compressed"], compressed=True),
        Case("zstd-10m", "10 MiB text, zstd (static .zst) x {count} kept alive", "/zst/text10m.txt.zst",
             10 * MIB, 100, large, ["--compressed"], compressed=True),
        # A new connection per request: with a server that issues session
        # tickets both clients resume; without, every handshake is full. The
        # key exchange group is the clients' first: this machine's OpenSSL
        # configuration names P-384 first, OpenSSL's defaults X25519.
        Case("https-new-1k", f"https 1 KiB x {{count}}, new connection each, tickets, {GROUPS_MACHINE}", "/1k.bin",
             KIB, 1000, 20, ["--new-connection"], secure=True, tls_server="tls_tickets"),
        Case("https-new-1k-defaults", f"https 1 KiB x {{count}}, new connection each, tickets, {GROUPS_DEFAULTS}",
             "/1k.bin", KIB, 1000, 20, ["--new-connection"], secure=True, tls_server="tls_tickets",
             openssl_defaults=True),
        Case("https-full-1k", f"https 1 KiB x {{count}}, new connection each, no tickets, {GROUPS_MACHINE}",
             "/1k.bin", KIB, 1000, 20, ["--new-connection"], secure=True, tls_server="tls_full"),
        Case("https-full-1k-defaults", f"https 1 KiB x {{count}}, new connection each, no tickets, {GROUPS_DEFAULTS}",
             "/1k.bin", KIB, 1000, 20, ["--new-connection"], secure=True, tls_server="tls_full",
             openssl_defaults=True),
    ] + [Case(f"cookies-{n}", f"1 KiB x {{count}} kept alive, {n:,} unrelated cookies stored", "/1k.bin", KIB,
              10000, small, ["--cookies", str(n)]) for n in COOKIE_COUNTS]


# Stored cookies of the cookie cases: 50 to a domain, none for the origin.
# The profile's difference between the first and the last is the work each
# request does per unrelated stored cookie.
COOKIE_COUNTS = (10, 1000, 3000)


PROGRAMS = [("ours", "bench_http"), ("libcurl", "bench_curl"), ("raw", "bench_raw")]


@dataclass
class ParallelCase:
    """pixget -Z beside curl -Z: COUNT small files in one run of each
    program, spread over HOSTS origins (ports of one nginx)."""
    name: str
    label: str
    hosts: int
    count: int


# The files the parallel cases fetch, and how many of them there are.
PARALLEL_FILES = 1000
PARALLEL_BODY = KIB


def parallel_cases():
    return [ParallelCase("parallel-1host", "-Z, {count} files of 1 KiB from one host", 1, PARALLEL_FILES),
            ParallelCase("parallel-10hosts", "-Z, {count} files of 1 KiB from 10 hosts (ports)", 10, PARALLEL_FILES)]

# The one protocol and cipher suite the TLS server offers, so that both
# clients use the same.
TLS_CIPHER_SUITE = "TLS_AES_256_GCM_SHA384"
TLS_LABEL = "TLS 1.3 AES-256-GCM"
# Whose key exchange groups the clients offer first (the group each handshake
# used is read from the server's log and shown in a table of its own).
GROUPS_MACHINE = "machine's OpenSSL groups"
GROUPS_DEFAULTS = "OpenSSL's default groups"


def programs_for(case):
    """The raw ceiling speaks plain http only and decodes nothing."""
    return [(who, exe) for who, exe in PROGRAMS if not ((case.secure or case.compressed) and who == "raw")]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, process, what, seconds=10):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{what} ended at start-up (exit {process.returncode})")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} did not listen on port {port}")


def pinning():
    """The cores for the client, the origin server and the proxy."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 3:
        return cpus[-1], cpus[-2], cpus[-3]
    if len(cpus) == 2:
        return cpus[1], cpus[0], cpus[0]
    return None, None, None


def pinned(cpu, command):
    return command if cpu is None else ["taskset", "-c", str(cpu)] + command


def make_certificates(d):
    """A certificate authority and a certificate for localhost signed by it."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    openssl("req", "-x509", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-sha256",
            "-days", "2", "-subj", "/CN=Pixfetch bench CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign", "-keyout", f"{d}/ca.key", "-out", f"{d}/ca.pem")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-sha256",
            "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost", "-keyout", f"{d}/server.key",
            "-out", f"{d}/server.csr")
    openssl("x509", "-req", "-in", f"{d}/server.csr", "-CA", f"{d}/ca.pem", "-CAkey", f"{d}/ca.key",
            "-set_serial", "1", "-days", "2", "-sha256", "-copy_extensions", "copy", "-out", f"{d}/server.pem")
    return f"{d}/ca.pem"


class Servers:
    """nginx and dante on free loopback ports, stopped on close."""

    def __init__(self, workdir, server_cpu, proxy_cpu):
        self.dir = workdir
        self.processes = []
        self.origin = free_port()
        self.forward = free_port()
        self.tls = free_port()
        self.tls_tickets = free_port()
        self.tls_full = free_port()
        self.socks = free_port()
        # The origins of the parallel cases: one server on ten ports.
        self.parallel = [free_port() for _ in range(10)]
        self.ca_file = make_certificates(workdir)
        self.handshake_log = os.path.join(workdir, "handshakes.log")
        # An empty configuration: OpenSSL's built-in defaults.
        self.openssl_defaults = self.write_config("openssl-defaults.cnf", "# OpenSSL's built-in defaults\n")
        self.start_nginx(server_cpu)
        self.start_dante(proxy_cpu)

    def start_nginx(self, cpu):
        d = self.dir
        os.makedirs(os.path.join(d, "tmp"), exist_ok=True)
        temp = "".join(f"  {kind}_temp_path {d}/tmp/{kind};\n"
                       for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
        # ssi makes the length of a static file unknown, so HTTP/1.1 answers
        # are chunked, one chunk per output buffer.
        def tls_server(port, extra=()):
            # The one protocol and cipher suite, then the extra settings.
            return ("  server {\n"
                    f"    listen 127.0.0.1:{port} ssl;\n"
                    f"    ssl_certificate {d}/server.pem;\n"
                    f"    ssl_certificate_key {d}/server.key;\n"
                    "    ssl_protocols TLSv1.3;\n"
                    f"    ssl_conf_command Ciphersuites {TLS_CIPHER_SUITE};\n"
                    + "".join(f"    {line}\n" for line in extra) +
                    f"    root {d}/www;\n"
                    "  }\n")
        # The servers of the new-connection cases log each request's key
        # exchange group and whether its session was resumed.
        logged = f"access_log {self.handshake_log} handshake;"
        chunked = ("    location /c64/ {{ alias {d}/www/; ssi on; ssi_types *; output_buffers 2 64k; }}\n"
                   "    location /c4/ {{ alias {d}/www/; ssi on; ssi_types *; output_buffers 2 4k; }}\n").format(d=d)
        # Coded files made beforehand: FILE.gz beside FILE for a client that
        # offers gzip, and .zst files with their coding named.
        coded = ("    location /gz/ {{ alias {d}/www/; gzip_static on; }}\n"
                 "    location /zst/ {{ alias {d}/www/; add_header Content-Encoding zstd; }}\n").format(d=d)
        config = (
            "daemon off;\n"
            "worker_processes 1;\n"
            f"pid {d}/nginx.pid;\n"
            f"error_log {d}/nginx-error.log;\n"
            "events { worker_connections 1024; }\n"
            "http {\n"
            "  access_log off;\n"
            f"{temp}"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n"
            "  tcp_nopush on;\n"
            "  keepalive_requests 10000000;\n"
            "  keepalive_timeout 300s;\n"
            f"  upstream origin {{ server 127.0.0.1:{self.origin}; keepalive 16; }}\n"
            "  server {\n"
            f"    listen 127.0.0.1:{self.origin};\n"
            f"    listen [::1]:{self.origin};\n"
            f"    root {d}/www;\n"
            f"{chunked}"
            f"{coded}"
            "  }\n"
            "  server {\n"
            + "".join(f"    listen 127.0.0.1:{port};\n" for port in self.parallel) +
            f"    root {d}/www;\n"
            "  }\n"
            "  server {\n"
            f"    listen 127.0.0.1:{self.forward};\n"
            "    location / { proxy_pass http://origin; proxy_http_version 1.1;"
            " proxy_set_header Connection \"\"; }\n"
            "  }\n"
            "  log_format handshake '$ssl_curve $ssl_session_reused $ssl_protocol';\n"
            f"{tls_server(self.tls)}"
            f"{tls_server(self.tls_tickets, [logged])}"
            f"{tls_server(self.tls_full, ['ssl_session_tickets off;', 'ssl_session_cache off;', logged])}"
            "}\n")
        path = self.write_config("nginx.conf", config)
        p = self.launch(cpu, "nginx", ["-p", d, "-e", f"{d}/nginx-error.log", "-c", path])
        wait_for_port(self.origin, p, "nginx")
        wait_for_port(self.forward, p, "nginx")
        for port in (self.tls, self.tls_tickets, self.tls_full, *self.parallel):
            wait_for_port(port, p, "nginx")

    def start_dante(self, cpu):
        d = self.dir
        if os.geteuid() == 0:
            privileged, unprivileged = "root", "nobody"
        else:
            import pwd
            privileged = unprivileged = pwd.getpwuid(os.geteuid()).pw_name
        config = (
            f"logoutput: {d}/danted.log\n"
            f"internal: 127.0.0.1 port = {self.socks}\n"
            "external: 127.0.0.1\n"
            "clientmethod: none\n"
            "socksmethod: none\n"
            f"user.privileged: {privileged}\n"
            f"user.unprivileged: {unprivileged}\n"
            "client pass { from: 127.0.0.0/8 to: 127.0.0.0/8 }\n"
            "socks pass { from: 127.0.0.0/8 to: 127.0.0.0/8 command: connect }\n")
        path = self.write_config("danted.conf", config)
        p = self.launch(cpu, "danted", ["-f", path, "-p", f"{d}/danted.pid", "-N", "1"])
        wait_for_port(self.socks, p, "danted")

    def write_config(self, name, text):
        """Writes a server's configuration into the work directory; returns its path."""
        path = os.path.join(self.dir, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def launch(self, cpu, program, args):
        """Starts a Debian server (found on PATH or in /usr/sbin) on the given
        core, silenced, and keeps it for close."""
        binary = shutil.which(program) or f"/usr/sbin/{program}"
        p = subprocess.Popen(pinned(cpu, [binary, *args]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(p)
        return p

    def route_args(self, route):
        return {"": [], "socks4": ["--socks4", f"127.0.0.1:{self.socks}"],
                "socks5": ["--socks5", f"127.0.0.1:{self.socks}"],
                "proxy": ["--proxy", f"127.0.0.1:{self.forward}"]}[route]

    def url(self, path, secure=False, ipv6=False, tls_server="tls"):
        # The certificate names localhost.
        if secure:
            return f"https://localhost:{getattr(self, tls_server)}{path}"
        return f"http://{'[::1]' if ipv6 else '127.0.0.1'}:{self.origin}{path}"

    def handshake_log_size(self):
        return os.path.getsize(self.handshake_log) if os.path.exists(self.handshake_log) else 0

    def handshakes(self, start, end):
        """The lines the TLS servers that log handshakes wrote between two
        sizes of their log: (group, resumed, protocol) per request."""
        if end <= start:
            return []
        with open(self.handshake_log, "rb") as f:
            f.seek(start)
            text = f.read(end - start).decode(errors="replace")
        return [tuple(line.split()) for line in text.splitlines() if len(line.split()) == 3]

    def tls_args(self, secure):
        return ["--cacert", self.ca_file] if secure else []

    def close(self):
        for p in self.processes:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.processes:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


def sample_text(size, seed=1):
    """Lines of words from a small vocabulary in an order that does not
    repeat soon: compresses like prose or a log, by a factor of three or four."""
    import random
    words = ("picture viewer network stack request answer header body chunk proxy socket cookie the a of and "
             "to in is with frame window byte stream line").split()
    rng = random.Random(seed)
    parts, length = [], 0
    while length < size:
        word = rng.choice(words) + ("\n" if rng.random() < 0.09 else " ")
        if rng.random() < 0.03:
            word += str(rng.randrange(100000))
        parts.append(word)
        length += len(word)
    return "".join(parts).encode()[:size]


def write_coded(www, name, make_text, size, keep_plain=True):
    """NAME (unless not keep_plain) and, beside it, NAME.gz (gzip -6) and
    NAME.zst (zstd -3), coded as the text is written, so no file of its size
    is held in memory."""
    with open(os.path.join(www, name) if keep_plain else os.devnull, "wb") as plain, \
            open(os.path.join(www, name + ".gz"), "wb") as gz_file, \
            open(os.path.join(www, name + ".zst"), "wb") as zst_file:
        gz = subprocess.Popen(["gzip", "-6", "-n", "-c"], stdin=subprocess.PIPE, stdout=gz_file)
        zst = subprocess.Popen(["zstd", "-3", "-q", "-c"], stdin=subprocess.PIPE, stdout=zst_file)
        written = 0
        while written < size:
            piece = make_text()[:size - written]
            for sink in (plain, gz.stdin, zst.stdin):
                sink.write(piece)
            written += len(piece)
        gz.stdin.close()
        zst.stdin.close()
        if gz.wait() != 0 or zst.wait() != 0:
            raise RuntimeError(f"coding {name} failed")


def make_files(www, build):
    os.makedirs(www, exist_ok=True)
    text = sample_text(10 * MIB)
    write_coded(www, "text1k.txt", lambda: text[:KIB], KIB)
    write_coded(www, "text10m.txt", lambda: text, 10 * MIB)
    pattern = bytes((i * 7 + i // 251) & 0xFF for i in range(MIB))
    with open(os.path.join(www, "1k.bin"), "wb") as f:
        f.write(pattern[:KIB])
    with open(os.path.join(www, "10m.bin"), "wb") as f:
        for _ in range(10):
            f.write(pattern)
    os.makedirs(os.path.join(www, "z"), exist_ok=True)
    for i in range(1, PARALLEL_FILES + 1):
        with open(os.path.join(www, "z", f"f{i}.bin"), "wb") as f:
            f.write(pattern[i:i + PARALLEL_BODY])
    # The 1 GiB file is sparse: it costs no disk, and the client's memory is
    # what is measured.
    with open(os.path.join(www, "1g.bin"), "wb") as f:
        f.truncate(GIB)
    viewer = os.path.join(build, "bench", "bench_viewer")
    if os.path.exists(viewer):
        subprocess.run([viewer, "--make-jpeg", os.path.join(www, "photo.jpg"), "6000", "4000"], check=True,
                       stdout=subprocess.DEVNULL)


def parse_result(text):
    for line in text.splitlines():
        if line.startswith("requests="):
            return {k: float(v) for k, v in (item.split("=") for item in line.split())}
    return None


class Runner:
    def __init__(self, build, servers, client_cpu):
        self.build = build
        self.servers = servers
        self.client_cpu = client_cpu
        self.failures = []

    def program(self, exe):
        return os.path.join(self.build, "bench", exe)

    def command(self, exe, case, count, path=None, body=None, secure=None):
        body = case.body if body is None else body
        secure = case.secure if secure is None else secure
        return ([self.program(exe), "--url", self.servers.url(path or case.path, secure, case.ipv6, case.tls_server),
                 "--count", str(count), "--expect", str(body)] + case.extra + self.servers.route_args(case.route)
                + self.servers.tls_args(secure))

    def environment(self, case):
        """The clients' environment: OpenSSL's defaults when the case asks."""
        if case is None or not case.openssl_defaults:
            return None
        return dict(os.environ, OPENSSL_CONF=self.servers.openssl_defaults)

    def run(self, who, command, prefix=(), case=None):
        done = subprocess.run(pinned(self.client_cpu, list(prefix) + command), capture_output=True, text=True,
                              env=self.environment(case))
        result = parse_result(done.stdout)
        if done.returncode != 0 or result is None:
            self.failures.append(f"{who}: {' '.join(command)}\n{done.stderr.strip()[-2000:]}")
            return None
        return result

    def strace(self, who, command, workdir, case=None):
        out = os.path.join(workdir, "strace.txt")
        result = self.run(who, command, ["strace", "-f", "-c", "-o", out], case)
        if result is None:
            return None
        calls = threads = 0
        with open(out) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 5 and fields[-1] == "total":
                    calls = int(fields[3])
                elif len(fields) >= 5 and fields[-1] in ("clone", "clone3"):
                    threads += int(fields[3])
        return calls, threads, result["allocations"]

    def callgrind(self, who, command, workdir, case=None):
        out = os.path.join(workdir, "callgrind.out")
        result = self.run(who, command, ["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}"], case)
        if result is None:
            return None
        with open(out) as f:
            for line in f:
                if line.startswith("summary:") or line.startswith("totals:"):
                    return int(line.split()[1])
        return None


def median(values):
    return statistics.median(values) if values else None


def fmt_rate(case, seconds, count, who="ours"):
    if who == "raw" and (case.secure or case.compressed):
        return "-"
    if seconds is None:
        return "failed"
    if case.body >= MIB:
        return f"{case.body * count / seconds / 1e6:,.0f} MB/s"
    return f"{count / seconds:,.0f} req/s"


def fmt(value, form):
    return "-" if value is None else format(value, form)


def per_request(a, b, n):
    """The difference of a 2N run and an N run, per request."""
    if a is None or b is None:
        return None
    return (b - a) / n


def measure_case(case, runner, rounds, profile, workdir):
    # One untimed fetch first, so no program pays for the server's cold
    # page cache; the https server serves the same files.
    runner.run("warm-up", runner.command("bench_curl" if case.compressed else "bench_raw", case, 1, secure=False))
    programs = programs_for(case)
    times = {who: [] for who, _ in PROGRAMS}
    cpu = {who: [] for who, _ in PROGRAMS}
    ratios, raw_ratios = [], []
    handshakes = {who: [] for who, _ in PROGRAMS}
    for r in range(rounds):
        order = programs if r % 2 == 0 else list(reversed(programs))
        got = {}
        for who, exe in order:
            log_start = runner.servers.handshake_log_size()
            result = runner.run(who, runner.command(exe, case, case.count), case=case)
            handshakes[who] += runner.servers.handshakes(log_start, runner.servers.handshake_log_size())
            if result:
                got[who] = result
                times[who].append(result["seconds"])
                cpu[who].append(result["cpu_seconds"] / case.count * 1e6)
        if "ours" in got and "libcurl" in got:
            ratios.append(got["ours"]["seconds"] / got["libcurl"]["seconds"])
        if "raw" in got and "libcurl" in got:
            raw_ratios.append(got["raw"]["seconds"] / got["libcurl"]["seconds"])
    row = {
        "case": case.label.format(count=f"{case.count:,}"),
        "ratio_median": median(ratios),
        "ratio_min": min(ratios) if ratios else None,
        "raw_ratio": median(raw_ratios),
        "rate": {who: fmt_rate(case, median(times[who]), case.count, who) for who, _ in PROGRAMS},
        "cpu": {who: median(cpu[who]) for who, _ in PROGRAMS},
        "handshakes": {who: lines for who, lines in handshakes.items() if lines},
    }
    if "--cookies" in case.extra:
        row["cookies"] = int(case.extra[case.extra.index("--cookies") + 1])
    if profile:
        n = case.profile_n
        empty = {"syscalls": None, "threads": None, "allocations": None, "instructions": None}
        prof = {who: dict(empty) for who, _ in PROGRAMS}
        for who, exe in programs if n > 0 else []:
            s1 = runner.strace(who, runner.command(exe, case, n), workdir, case)
            s2 = runner.strace(who, runner.command(exe, case, 2 * n), workdir, case)
            c1 = runner.callgrind(who, runner.command(exe, case, n), workdir, case)
            c2 = runner.callgrind(who, runner.command(exe, case, 2 * n), workdir, case)
            prof[who] = {
                "syscalls": per_request(s1 and s1[0], s2 and s2[0], n),
                "threads": per_request(s1 and s1[1], s2 and s2[1], n),
                "allocations": per_request(s1 and s1[2], s2 and s2[2], n),
                "instructions": per_request(c1, c2, n),
            }
        row["profile"] = prof
    return row


def measure_memory(runner):
    """Peak memory of a 1 KiB and a 1 GiB download, over http and https."""
    rows = []
    case_big = Case("mem", "", "/1g.bin", GIB, 1, 1)
    runner.run("warm-up", runner.command("bench_raw", case_big, 1))
    for who, exe in PROGRAMS:
        row = [who]
        for secure in (False, True):
            small_case = Case("mem", "", "/1k.bin", KIB, 1, 1, secure=secure)
            big_case = Case("mem", "", "/1g.bin", GIB, 1, 1, secure=secure)
            if (who, exe) not in programs_for(big_case):
                row += [None, None, None]
                continue
            small = runner.run(who, runner.command(exe, small_case, 1))
            big = runner.run(who, runner.command(exe, big_case, 1))
            row += [small and small["peak_kib"], big and big["peak_kib"], big and GIB / big["seconds"] / 1e6]
        rows.append(tuple(row))
    return rows


def measure_compressed_memory(runner, www):
    """Peak memory of a coded download of 1 KiB and of 1 GiB when decoded,
    gzip and zstd: the decoders' state, whatever the size."""
    text = sample_text(10 * MIB)
    write_coded(www, "text1g.txt", lambda: text, GIB, keep_plain=False)
    downloads = [("/gz/text1k.txt", KIB), ("/gz/text1g.txt", GIB), ("/zst/text1k.txt.zst", KIB),
                 ("/zst/text1g.txt.zst", GIB)]
    rows = []
    for who, exe in PROGRAMS:
        if who == "raw":
            continue
        row = [who]
        for path, body in downloads:
            case = Case("mem", "", path, body, 1, 1, ["--compressed"], compressed=True)
            result = runner.run(who, runner.command(exe, case, 1))
            row.append(result and result["peak_kib"])
        rows.append(row)
    return rows


def measure_tools(build, servers, client_cpu, www, rounds, runs=10):
    """pixget --compressed beside curl --compressed on the 10 MiB text, each
    run a new process writing to /dev/null, in alternating rounds."""
    pixget = os.path.join(build, "tools", "pixget")
    if not os.path.exists(pixget) or not shutil.which("curl"):
        return None, "pixget or curl is missing"
    with open(os.path.join(www, "text10m.txt"), "rb") as f:
        original = f.read()
    rows = []
    for label, path in (("gzip", "/gz/text10m.txt"), ("zstd", "/zst/text10m.txt.zst")):
        url = servers.url(path)
        commands = {"pixget": [pixget, "--compressed", "-s", "-o"], "curl": ["curl", "--compressed", "-s", "-o"]}
        # Both write the text itself.
        for who, command in commands.items():
            out = os.path.join(servers.dir, f"{who}.out")
            done = subprocess.run(command + [out, url], capture_output=True)
            with open(out, "rb") as f:
                if done.returncode != 0 or f.read() != original:
                    return None, f"{who} did not write the decoded text of {path}: {done.stderr[-500:]!r}"
        times = {who: [] for who in commands}
        ratios = []
        for r in range(rounds):
            order = list(commands) if r % 2 == 0 else list(reversed(commands))
            got = {}
            for who in order:
                command = pinned(client_cpu, commands[who] + [os.devnull, url])
                start = time.perf_counter()
                for _ in range(runs):
                    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                got[who] = (time.perf_counter() - start) / runs
                times[who].append(got[who])
            ratios.append(got["pixget"] / got["curl"])
        rows.append((label, median(ratios), min(ratios), median(times["pixget"]), median(times["curl"])))
    return rows, None


def parallel_command(program, servers, case, count, out):
    """The same line for pixget and curl: a glob of COUNT URLs over the
    case's hosts, each body to a file of its own in OUT."""
    ports = servers.parallel[:case.hosts]
    per_host = count // case.hosts
    host = f"127.0.0.1:{ports[0]}" if case.hosts == 1 else "127.0.0.1:{" + ",".join(map(str, ports)) + "}"
    names = "f#1.bin" if case.hosts == 1 else "h#1-f#2.bin"
    return [program, "-Z", "-s", "-S", "-f", f"http://{host}/z/f[1-{per_host}].bin", "-o", os.path.join(out, names)]


def run_timed(command):
    """Runs COMMAND to its end; its wall time in seconds, its exit status and
    what it wrote to standard error."""
    start = time.perf_counter()
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - start, done.returncode, done.stderr


def peak_memory(command, workdir):
    """COMMAND's peak resident memory in KiB, as GNU time reports it: a child
    forked from this Python process would count the parent's pages."""
    report = os.path.join(workdir, "peak.txt")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report] + command, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)
    with open(report) as f:
        return int(f.read().split()[-1])


def measure_parallel(build, servers, client_cpu, www, selected, rounds):
    """pixget -Z beside curl -Z (each at its default of 50 at once), in
    alternating rounds, each round one run of each; then each one's peak
    memory for a tenth of the files and for all of them."""
    pixget = os.path.join(build, "tools", "pixget")
    if not os.path.exists(pixget) or not shutil.which("curl") or not os.path.exists("/usr/bin/time"):
        return None, "pixget, curl or GNU time is missing"
    programs = {"pixget": pixget, "curl": shutil.which("curl")}
    out = os.path.join(servers.dir, "parallel-out")
    rows = []
    for case in selected:
        def fresh():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)

        # Both write every file, each with its own body.
        for who, program in programs.items():
            fresh()
            _, code, err = run_timed(parallel_command(program, servers, case, case.count, out))
            names = os.listdir(out)
            if code != 0 or len(names) != case.count:
                return None, f"{who} {case.name}: exit {code}, {len(names)} files: {err[-500:]!r}"
            with open(os.path.join(out, sorted(names)[0]), "rb") as f:
                if len(f.read()) != PARALLEL_BODY:
                    return None, f"{who} {case.name}: a file of the wrong size"
        times = {who: [] for who in programs}
        ratios = []
        for r in range(rounds):
            order = list(programs) if r % 2 == 0 else list(reversed(programs))
            got = {}
            for who in order:
                fresh()
                seconds, code, err = run_timed(
                    pinned(client_cpu, parallel_command(programs[who], servers, case, case.count, out)))
                if code != 0:
                    return None, f"{who} {case.name}: exit {code}: {err[-500:]!r}"
                got[who] = seconds
                times[who].append(seconds)
            ratios.append(got["pixget"] / got["curl"])
        peaks = {}
        for who, program in programs.items():
            peaks[who] = []
            for count in (case.count // 10, case.count):
                fresh()
                peaks[who].append(peak_memory(parallel_command(program, servers, case, count, out), servers.dir))
        rows.append((case.label.format(count=f"{case.count:,}"), median(ratios), min(ratios),
                     median(times["pixget"]), median(times["curl"]), peaks))
    shutil.rmtree(out, ignore_errors=True)
    return rows, None


def print_parallel_table(rows, error):
    print()
    if error:
        print(f"pixget -Z beside curl -Z: not measured ({error})")
        return
    print("| pixget -Z / curl -Z, one process per run, to files | time ratio, median | min | pixget ms | curl ms "
          "| peak memory pixget, 1/10 / all files | curl |")
    print("|---|---|---|---|---|---|---|")
    for label, ratio, low, ours, theirs, peaks in rows:
        print(f"| {label} | {ratio:.2f} | {low:.2f} | {ours * 1e3:.0f} | {theirs * 1e3:.0f} "
              f"| {peaks['pixget'][0] / 1024:.1f} / {peaks['pixget'][1] / 1024:.1f} MiB "
              f"| {peaks['curl'][0] / 1024:.1f} / {peaks['curl'][1] / 1024:.1f} MiB |")


def measure_viewer(build, servers, client_cpu, www, rounds):
    viewer = os.path.join(build, "bench", "bench_viewer")
    if not os.path.exists(viewer) or not shutil.which("djpeg"):
        return None, "bench_viewer or djpeg is missing"
    command = [viewer, "--url", servers.url("/photo.jpg"), "--file", os.path.join(www, "photo.jpg"),
               "--rounds", str(rounds)]
    if shutil.which("xvfb-run"):
        command = ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24"] + command
    elif not os.environ.get("DISPLAY"):
        return None, "no display and no xvfb-run"
    done = subprocess.run(pinned(client_cpu, command), capture_output=True, text=True)
    if done.returncode != 0:
        return None, done.stderr.strip()[-2000:]
    result = {"stages": [], "ratio": None, "memory": None}
    for line in done.stdout.splitlines():
        m = re.match(r"stage=(\S+) median_ms=(\S+) min_ms=(\S+)", line)
        if m:
            result["stages"].append((m.group(1), float(m.group(2)), float(m.group(3))))
        m = re.match(r"ratio=press/djpeg median=(\S+) min=(\S+)", line)
        if m:
            result["ratio"] = (float(m.group(1)), float(m.group(2)))
        m = re.match(r"memory=peak viewer_kib=(\d+)", line)
        if m:
            result["memory"] = int(m.group(1))
    return result, None


def print_compressed_tables(memory, tools, tools_error):
    if memory:
        print()
        print("| peak memory, coded download (decoded size) | gzip 1 KiB | gzip 1 GiB | zstd 1 KiB | zstd 1 GiB |")
        print("|---|---|---|---|---|")
        for who, *peaks in memory:
            print(f"| {who} | " + " | ".join("-" if kib is None else f"{kib / 1024:.1f} MiB" for kib in peaks) + " |")
    if tools is not None or tools_error:
        print()
        if tools_error:
            print(f"pixget beside curl: not measured ({tools_error})")
            return
        print("| pixget --compressed / curl --compressed, 10 MiB text, one process per run "
              "| time ratio, median | min | pixget ms/run | curl ms/run |")
        print("|---|---|---|---|---|")
        for label, ratio, low, ours, theirs in tools:
            print(f"| {label} | {ratio:.2f} | {low:.2f} | {ours * 1e3:.1f} | {theirs * 1e3:.1f} |")


def print_tables(rows, memory, viewer, viewer_error, header):
    print(header)
    print()
    print("| case | ours/libcurl time, median | min | raw/libcurl | ours | libcurl | raw | CPU µs/req ours | libcurl |")
    print("|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        print(f"| {r['case']} | {fmt(r['ratio_median'], '.2f')} | {fmt(r['ratio_min'], '.2f')} "
              f"| {fmt(r['raw_ratio'], '.2f')} | {r['rate']['ours']} | {r['rate']['libcurl']} | {r['rate']['raw']} "
              f"| {fmt(r['cpu']['ours'], ',.1f')} | {fmt(r['cpu']['libcurl'], ',.1f')} |")
    if rows and "profile" in rows[0]:
        print()
        print("Per request, difference of N and 2N requests (ours / libcurl / raw):")
        print()
        print("| case | system calls | threads started | instructions (callgrind) | heap allocations |")
        print("|---|---|---|---|---|")
        for r in rows:
            p = r["profile"]

            def three(key, form):
                return " / ".join(fmt(p[who][key], form) for who, _ in PROGRAMS)
            print(f"| {r['case']} | {three('syscalls', '.1f')} | {three('threads', '.2f')} "
                  f"| {three('instructions', ',.0f')} | {three('allocations', '.1f')} |")
        print_cookie_cost(rows)
    handshake_rows = [r for r in rows if r.get("handshakes")]
    if handshake_rows:
        print()
        print("TLS handshakes of the timed runs, from the server's log:")
        print()
        print("| case | client | key exchange group | resumed |")
        print("|---|---|---|---|")
        for r in handshake_rows:
            for who, lines in r["handshakes"].items():
                groups = sorted({line[0] for line in lines})
                resumed = sum(1 for line in lines if line[1] == "r")
                print(f"| {r['case']} | {who} | {', '.join(groups)} | {resumed} of {len(lines)} |")
    if memory:
        print()
        print("| peak memory | 1 KiB download | 1 GiB download | 1 GiB speed "
              "| https 1 KiB | https 1 GiB | https 1 GiB speed |")
        print("|---|---|---|---|---|---|---|")

        def mib(kib):
            return "-" if kib is None else f"{kib / 1024:.1f} MiB"

        def speed(value):
            return "-" if value is None else f"{value:,.0f} MB/s"
        for who, small, big, rate, tls_small, tls_big, tls_rate in memory:
            print(f"| {who} | {mib(small)} | {mib(big)} | {speed(rate)} "
                  f"| {mib(tls_small)} | {mib(tls_big)} | {speed(tls_rate)} |")
    if viewer is not None or viewer_error:
        print()
        if viewer_error:
            print(f"viewer path: not measured ({viewer_error})")
        else:
            print("| viewer path, 6000 x 4000 JPEG | median ms | min ms |")
            print("|---|---|---|")
            names = {"press": "press to painted", "transfer": "transfer",
                     "decode": "decode for the picture area (scaled decode and area average)",
                     "paint": "paint (decode done)", "djpeg": "djpeg, whole decode of the same file"}
            for stage, med, low in viewer["stages"]:
                print(f"| {names.get(stage, stage)} | {med:.1f} | {low:.1f} |")
            if viewer["ratio"]:
                med, low = viewer["ratio"]
                print(f"| press / djpeg, round by round | {med:.2f} | {low:.2f} |")
            if viewer["memory"]:
                print(f"| peak memory of the viewer over its presses | {viewer['memory'] / 1024:.1f} MiB | |")


def print_cookie_cost(rows):
    """Instructions per request per unrelated stored cookie, from the
    fewest to the most cookies the cookie cases store."""
    low, high = COOKIE_COUNTS[0], COOKIE_COUNTS[-1]
    by_count = {r["cookies"]: r["profile"] for r in rows if "cookies" in r}
    if low not in by_count or high not in by_count:
        return
    print()
    print(f"| instructions per request per unrelated stored cookie, {low:,} to {high:,} | ours | libcurl |")
    print("|---|---|---|")
    cost = [per_request(by_count[low][who]["instructions"], by_count[high][who]["instructions"], high - low)
            for who in ("ours", "libcurl")]
    print(f"| | {fmt(cost[0], '.1f')} | {fmt(cost[1], '.1f')} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="the build tree with the bench programs")
    parser.add_argument("--rounds", type=int, default=5, help="alternating rounds per case (at least 5 count)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="multiply every request count by this (0.1 for a quick look)")
    parser.add_argument("--cases", default="", help="comma-separated case names (see --list)")
    parser.add_argument("--list", action="store_true", help="list the cases and stop")
    parser.add_argument("--no-profile", action="store_true", help="skip strace, callgrind and allocation runs")
    parser.add_argument("--no-memory", action="store_true", help="skip the peak memory runs")
    parser.add_argument("--no-viewer", action="store_true", help="skip the viewer path")
    args = parser.parse_args()

    selected = cases()
    parallel = parallel_cases()
    if args.list:
        for c in selected + parallel:
            print(f"{c.name:16} {c.label.format(count=f'{c.count:,}')}")
        print(f"{'viewer':16} the viewer's path for a 6000 x 4000 JPEG beside djpeg")
        return 0
    if args.cases:
        # "viewer" names the viewer's path, which runs unless --no-viewer;
        # alone it runs without the HTTP cases.
        wanted = set(args.cases.split(",")) - {"viewer"}
        unknown = wanted - {c.name for c in selected + parallel}
        if unknown:
            print(f"unknown cases: {', '.join(sorted(unknown))}", file=sys.stderr)
            return 2
        selected = [c for c in selected if c.name in wanted]
        parallel = [c for c in parallel if c.name in wanted]
    for c in selected:
        c.count = max(1, int(c.count * args.scale))
    for c in parallel:
        # Whole hosts' shares, and a tenth of them for the memory row.
        c.count = max(10 * c.hosts, int(c.count * args.scale) // (10 * c.hosts) * 10 * c.hosts)

    client_cpu, server_cpu, proxy_cpu = pinning()
    workdir = tempfile.mkdtemp(prefix="pixfetch-bench-")
    # nginx's worker and dante's unprivileged side run as another user.
    os.chmod(workdir, 0o755)
    www = os.path.join(workdir, "www")
    servers = None
    try:
        make_files(www, args.build)
        servers = Servers(workdir, server_cpu, proxy_cpu)
        runner = Runner(args.build, servers, client_cpu)
        rows = []
        for c in selected:
            print(f"measuring {c.name} ...", file=sys.stderr, flush=True)
            rows.append(measure_case(c, runner, args.rounds, not args.no_profile, workdir))
        memory = None if args.no_memory else measure_memory(runner)
        compressed = any(c.compressed for c in selected)
        coded_memory = None if args.no_memory or not compressed else measure_compressed_memory(runner, www)
        tools, tools_error = (None, None)
        if compressed:
            print("measuring pixget beside curl ...", file=sys.stderr, flush=True)
            tools, tools_error = measure_tools(args.build, servers, client_cpu, www, args.rounds)
        parallel_rows, parallel_error = (None, None)
        if parallel:
            print("measuring pixget -Z beside curl -Z ...", file=sys.stderr, flush=True)
            parallel_rows, parallel_error = measure_parallel(args.build, servers, client_cpu, www, parallel,
                                                             args.rounds)
        viewer, viewer_error = (None, None)
        if not args.no_viewer:
            print("measuring the viewer path ...", file=sys.stderr, flush=True)
            viewer, viewer_error = measure_viewer(args.build, servers, client_cpu, www, args.rounds)
        commit = subprocess.run(["git", "rev-parse", "--short", "HEAD"], capture_output=True, text=True,
                                cwd=os.path.dirname(os.path.abspath(__file__))).stdout.strip()
        cores = len(os.sched_getaffinity(0))
        pin = ("not pinned (one core)" if client_cpu is None else
               f"client on core {client_cpu}, nginx on {server_cpu}, dante on {proxy_cpu}")
        header = (f"Pixfetch {commit or '?'} against libcurl {curl_version()} and nginx {nginx_version()} "
                  f"(OpenSSL {openssl_version()}), "
                  f"loopback, {cores} cores ({pin}), {args.rounds} alternating rounds")
        print_tables(rows, memory, viewer, viewer_error, header)
        print_compressed_tables(coded_memory, tools, tools_error)
        if parallel:
            print_parallel_table(parallel_rows, parallel_error)
        for failure in runner.failures:
            print(f"\nFAILED {failure}", file=sys.stderr)
        return 1 if runner.failures else 0
    finally:
        if servers:
            servers.close()
        shutil.rmtree(workdir, ignore_errors=True)


def curl_version():
    try:
        return subprocess.run(["curl-config", "--version"], capture_output=True, text=True).stdout.split()[-1]
    except (OSError, IndexError):
        return "?"


def openssl_version():
    try:
        return subprocess.run(["openssl", "version"], capture_output=True, text=True).stdout.split()[1]
    except (OSError, IndexError):
        return "?"


def nginx_version():
    try:
        text = subprocess.run(["nginx", "-v"], capture_output=True, text=True).stderr
        return text.strip().split("/")[-1]
    except OSError:
        return "?"


if __name__ == "__main__":
    sys.exit(main())
