#!/usr/bin/python3
"""Load on the Telvora web server: many open sessions, many concurrent page events.

Opens --sessions sessions (GET / and the 303 to /s/<id>/ with the session's key cookie, then the page; each
from a loopback address of its own, since the server caps the sessions nobody signed in to per client and
in all, 500 by default), then for --seconds keeps
--concurrency workers clicking: each worker takes the next free session in turn, posts its form with
the page's hidden fields (__EVENT and __ARGS empty, __TRACK from the last page it saw), expects the
303 back to the page, and GETs the page, expecting 200 and reading the new __TRACK. Every worker keeps
one persistent HTTP/1.1 connection.

Reports requests per second, p50/p95/p99 latency of each request kind, the errors, and, with --pid,
the server's resident memory (VmRSS) before and after opening the sessions and per session.

Loopback addresses only; the run is bounded in sessions, workers and time, and stops by itself.
"""

import argparse
import gzip
import http.client
import ipaddress
import math
import os
import random
import re
import socket
import sys
import threading
import time
import uuid
from collections import Counter, defaultdict
from urllib.parse import urlsplit

MAX_SESSIONS = 20000
MAX_CONCURRENCY = 512
MAX_SECONDS = 3600
REQUEST_TIMEOUT_S = 30.0

TRACK_RE = re.compile(rb'<input[^>]*name="__TRACK"[^>]*value="(\d+)"|<input[^>]*value="(\d+)"[^>]*name="__TRACK"')
SESSION_PATH_RE = re.compile(r'^/s/[0-9a-f]{32}/$')

KINDS = ('open: GET /', 'open: GET page', 'click: POST', 'click: GET page')


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--url', default='http://127.0.0.1:8080/', help='the server root (loopback only)')
    parser.add_argument('--sessions', type=int, default=500)
    parser.add_argument('--concurrency', type=int, default=64)
    parser.add_argument('--seconds', type=float, default=60.0)
    parser.add_argument('--pid', type=int, help='the server process, for its resident memory')
    parser.add_argument('--form', choices=('multipart', 'urlencoded'), default='multipart',
                        help='how the clicks post the form (the pages declare multipart)')
    parser.add_argument('--no-gzip', action='store_true', help='do not ask for compressed pages')
    args = parser.parse_args(argv)

    if not 1 <= args.sessions <= MAX_SESSIONS:
        parser.error(f'--sessions must be 1..{MAX_SESSIONS}')
    if not 1 <= args.concurrency <= MAX_CONCURRENCY:
        parser.error(f'--concurrency must be 1..{MAX_CONCURRENCY}')
    if not 0 < args.seconds <= MAX_SECONDS:
        parser.error(f'--seconds must be more than 0 and at most {MAX_SECONDS}')

    url = urlsplit(args.url)
    if url.scheme != 'http' or not url.hostname:
        parser.error('--url must be http://HOST:PORT/')
    try:
        addresses = {info[4][0] for info in socket.getaddrinfo(url.hostname, url.port or 80)}
    except socket.gaierror as error:
        parser.error(f'cannot resolve {url.hostname}: {error}')
    if not addresses or not all(ipaddress.ip_address(a.split('%')[0]).is_loopback for a in addresses):
        parser.error('--url must name a loopback address')
    args.host = url.hostname
    args.port = url.port or 80
    return args


def resident_kib(pid):
    """VmRSS of the process in KiB, or None."""
    try:
        with open(f'/proc/{pid}/status', encoding='ascii') as status:
            for line in status:
                if line.startswith('VmRSS:'):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def cpu_seconds(pid):
    """User + system CPU time of the process in seconds, or None."""
    try:
        with open(f'/proc/{pid}/stat', encoding='ascii') as stat:
            fields = stat.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')
    except (OSError, IndexError, ValueError):
        return None


class Stats:
    """Latencies per request kind and error counts, shared by the workers."""

    def __init__(self):
        self.lock = threading.Lock()
        self.latencies = defaultdict(list)
        self.errors = Counter()

    def record(self, kind, seconds):
        with self.lock:
            self.latencies[kind].append(seconds)

    def error(self, what):
        with self.lock:
            self.errors[what] += 1


class Session:
    def __init__(self, path, key):
        self.path = path
        self.key = key  # the Cookie header that carries the session's key
        self.track = None
        self.lock = threading.Lock()


_next_source = [0]
_source_lock = threading.Lock()


def next_source_address():
    """A loopback address of its own for each new session: the server caps the sessions nobody signed in
    to per client address."""
    with _source_lock:
        _next_source[0] += 1
        n = _next_source[0]
    return f'127.{1 + n // 65536 % 254}.{n // 256 % 256}.{n % 256}'


class Client:
    """One persistent connection; reconnects after a failure."""

    def __init__(self, args, stats, source=None):
        self.args = args
        self.stats = stats
        self.source = source
        self.connection = None

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None

    def request(self, kind, method, path, body=None, headers=None):
        """(status, headers, body) or None after an error (counted)."""
        all_headers = {'Host': f'{self.args.host}:{self.args.port}', 'User-Agent': 'telvora-load'}
        if not self.args.no_gzip:
            all_headers['Accept-Encoding'] = 'gzip'
        all_headers.update(headers or {})
        for attempt in (1, 2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection(
                    self.args.host, self.args.port, timeout=REQUEST_TIMEOUT_S,
                    source_address=(self.source, 0) if self.source else None)
            started = time.perf_counter()
            try:
                self.connection.request(method, path, body=body, headers=all_headers)
                response = self.connection.getresponse()
                data = response.read()
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError) as error:
                # The server may close an idle keep-alive connection: one fresh try.
                self.close()
                if attempt == 1:
                    continue
                self.stats.error(f'{kind}: {type(error).__name__}')
                return None
            except (OSError, http.client.HTTPException) as error:
                self.close()
                self.stats.error(f'{kind}: {type(error).__name__}')
                return None
            self.stats.record(kind, time.perf_counter() - started)
            if response.getheader('Content-Encoding', '').lower() == 'gzip':
                try:
                    data = gzip.decompress(data)
                except (OSError, EOFError):
                    self.stats.error(f'{kind}: bad gzip body')
                    return None
            if response.will_close:
                self.close()
            return response.status, response, data
        return None


def read_track(stats, kind, data):
    match = TRACK_RE.search(data)
    if not match:
        stats.error(f'{kind}: page without __TRACK')
        return None
    return match.group(1) or match.group(2)


def form_body(args, track):
    fields = (('__EVENT', ''), ('__ARGS', ''), ('__TRACK', track))
    if args.form == 'urlencoded':
        body = '&'.join(f'{name}={value}' for name, value in fields).encode('ascii')
        return body, 'application/x-www-form-urlencoded'
    boundary = '----telvora' + uuid.uuid4().hex
    parts = []
    for name, value in fields:
        parts.append(f'--{boundary}\r\nContent-Disposition: form-data; name="{name}"\r\n\r\n{value}\r\n')
    parts.append(f'--{boundary}--\r\n')
    return ''.join(parts).encode('ascii'), f'multipart/form-data; boundary={boundary}'


def open_session(args, stats):
    client = Client(args, stats, next_source_address())
    try:
        return open_session_on(client, stats)
    finally:
        client.close()


def open_session_on(client, stats):
    answer = client.request(KINDS[0], 'GET', '/')
    if answer is None:
        return None
    status, response, _ = answer
    location = urlsplit(response.getheader('Location', '')).path
    if status != 303 or not SESSION_PATH_RE.match(location):
        stats.error(f'{KINDS[0]}: status {status}, Location {location!r}')
        return None
    key = next((value.split(';', 1)[0] for name, value in response.getheaders()
                if name.lower() == 'set-cookie' and value.startswith('TelvoraKey=')), None)
    if key is None:
        stats.error(f'{KINDS[0]}: no session key')
        return None
    session = Session(location, key)
    answer = client.request(KINDS[1], 'GET', session.path, headers={'Cookie': session.key})
    if answer is None:
        return None
    status, _, data = answer
    if status != 200:
        stats.error(f'{KINDS[1]}: status {status}')
        return None
    session.track = read_track(stats, KINDS[1], data)
    return session if session.track is not None else None


def open_sessions(args, stats):
    sessions = []
    lock = threading.Lock()
    remaining = [args.sessions]

    def worker():
        while True:
            with lock:
                if remaining[0] == 0:
                    return
                remaining[0] -= 1
            session = open_session(args, stats)
            if session is not None:
                with lock:
                    sessions.append(session)

    threads = [threading.Thread(target=worker, daemon=True) for _ in range(min(args.concurrency, args.sessions))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return sessions


def click(client, stats, args, session):
    body, content_type = form_body(args, session.track)
    answer = client.request(KINDS[2], 'POST', session.path, body=body,
                            headers={'Content-Type': content_type, 'Cookie': session.key})
    if answer is None:
        return
    status, response, _ = answer
    location = urlsplit(response.getheader('Location', '')).path
    if status != 303 or location != session.path:
        stats.error(f'{KINDS[2]}: status {status}, Location {location!r}')
        return
    answer = client.request(KINDS[3], 'GET', session.path, headers={'Cookie': session.key})
    if answer is None:
        return
    status, _, data = answer
    if status != 200:
        stats.error(f'{KINDS[3]}: status {status}')
        return
    track = read_track(stats, KINDS[3], data)
    if track is not None:
        session.track = track


def run_clicks(args, stats, sessions):
    deadline = time.monotonic() + args.seconds
    cursor = [random.randrange(len(sessions))]
    cursor_lock = threading.Lock()

    def take():
        # The next session in turn that no other worker is clicking.
        for _ in range(len(sessions)):
            with cursor_lock:
                session = sessions[cursor[0] % len(sessions)]
                cursor[0] += 1
            if session.lock.acquire(blocking=False):
                return session
        return None

    def worker():
        client = Client(args, stats)
        try:
            while time.monotonic() < deadline:
                session = take()
                if session is None:
                    time.sleep(0.001)
                    continue
                try:
                    click(client, stats, args, session)
                finally:
                    session.lock.release()
        finally:
            client.close()

    started = time.monotonic()
    threads = [threading.Thread(target=worker, daemon=True) for _ in range(args.concurrency)]
    for thread in threads:
        thread.start()
    for thread in threads:
        # Each worker ends after its last request, itself bounded by the request timeout.
        thread.join(args.seconds + 4 * REQUEST_TIMEOUT_S)
    return time.monotonic() - started


def percentile(ordered, fraction):
    if not ordered:
        return float('nan')
    index = min(len(ordered) - 1, max(0, math.ceil(fraction * len(ordered)) - 1))
    return ordered[index]


def latency_table(stats, kinds):
    lines = [f'  {"request":<18}{"count":>9}{"p50 ms":>10}{"p95 ms":>10}{"p99 ms":>10}{"max ms":>10}']
    for kind in kinds:
        values = sorted(stats.latencies.get(kind, []))
        if not values:
            lines.append(f'  {kind:<18}{0:>9}')
            continue
        row = [percentile(values, p) * 1000 for p in (0.50, 0.95, 0.99)] + [values[-1] * 1000]
        lines.append(f'  {kind:<18}{len(values):>9}' + ''.join(f'{v:>10.2f}' for v in row))
    return lines


def main(argv):
    args = parse_args(argv)
    report = [f'Telvora load: {args.url}  sessions {args.sessions}  concurrency {args.concurrency}  '
              f'{args.seconds:g} s  form {args.form}  gzip {"no" if args.no_gzip else "yes"}']

    open_stats = Stats()
    rss_before = resident_kib(args.pid) if args.pid else None
    started = time.monotonic()
    sessions = open_sessions(args, open_stats)
    open_elapsed = time.monotonic() - started
    rss_opened = resident_kib(args.pid) if args.pid else None

    report.append('')
    report.append(f'Opening: {len(sessions)} of {args.sessions} sessions in {open_elapsed:.2f} s '
                  f'({len(sessions) / open_elapsed if open_elapsed > 0 else 0:.0f} sessions/s)')
    report.extend(latency_table(open_stats, KINDS[:2]))
    for what, count in sorted(open_stats.errors.items()):
        report.append(f'  error: {what}: {count}')

    click_stats = Stats()
    elapsed = 0.0
    server_cpu_before = cpu_seconds(args.pid) if args.pid else None
    own_cpu_before = time.process_time()
    if sessions:
        elapsed = run_clicks(args, click_stats, sessions)
    server_cpu = cpu_seconds(args.pid) if args.pid else None
    own_cpu = time.process_time() - own_cpu_before
    rss_after = resident_kib(args.pid) if args.pid else None

    requests = sum(len(click_stats.latencies.get(kind, [])) for kind in KINDS[2:])
    clicks = len(click_stats.latencies.get(KINDS[3], []))
    errors = sum(click_stats.errors.values())
    report.append('')
    report.append(f'Clicking: {elapsed:.1f} s, {requests} requests, {requests / elapsed if elapsed else 0:.0f} '
                  f'requests/s, {clicks / elapsed if elapsed else 0:.0f} clicks/s (POST + GET), {errors} errors')
    report.extend(latency_table(click_stats, KINDS[2:]))
    for what, count in sorted(click_stats.errors.items()):
        report.append(f'  error: {what}: {count}')
    if elapsed > 0:
        cpu = f'  CPU while clicking: this script {own_cpu:.1f} s ({100 * own_cpu / elapsed:.0f}% of one core)'
        if server_cpu is not None and server_cpu_before is not None:
            used = server_cpu - server_cpu_before
            cpu += f', the server {used:.1f} s ({100 * used / elapsed:.0f}% of one core)'
        report.append(cpu + f'; {os.cpu_count()} cores')

    if args.pid:
        report.append('')

        def mib(kib):
            return 'unknown' if kib is None else f'{kib / 1024:.1f} MiB'

        report.append(f'Server memory (VmRSS of pid {args.pid}): before the sessions {mib(rss_before)}, '
                      f'after opening them {mib(rss_opened)}, after the clicks {mib(rss_after)}')
        if rss_before is not None and rss_opened is not None and sessions:
            report.append(f'  per session: {(rss_opened - rss_before) / len(sessions):.1f} KiB')

    print('\n'.join(report), flush=True)
    failed = len(sessions) < args.sessions or errors > 0 or open_stats.errors
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
