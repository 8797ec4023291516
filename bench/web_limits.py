#!/usr/bin/python3
"""Measures how the Telvora web server holds up against one greedy or hostile client.

  fairness  requests/s of 4 clients on 4 sessions of their own, alone and then while 64 connections
            hammer one other session; the share they keep is the figure of merit (at least one half).
  idle      opens --idle connections from 127.0.0.1 that never send anything, then logs in from
            127.0.0.2 (start a session, post the log-in form) and greets the FTP server; reports whether
            and how fast both answered.
  memory    the server's resident memory before and after --posts start requests of --mib MiB each.

Loopback addresses only; every run is bounded in connections, requests and time.
"""

import argparse
import http.client
import multiprocessing
import re
import resource
import socket
import sys
import threading
import time
import uuid
from urllib.parse import urlsplit

from load import resident_kib

TRACK_RE = re.compile(rb'name="__TRACK" value="(\d+)"')


def connect(args, source='127.0.0.1', timeout=30.0):
    return http.client.HTTPConnection(args.host, args.port, timeout=timeout, source_address=(source, 0))


def open_session(args, source='127.0.0.1'):
    """The page path of a new session and the __TRACK of its first rendering."""
    connection = connect(args, source)
    try:
        connection.request('GET', '/')
        response = connection.getresponse()
        response.read()
        location = urlsplit(response.getheader('Location', '')).path
        if response.status != 303 or not location.startswith('/s/'):
            raise RuntimeError(f'GET / answered {response.status}')
        connection.request('GET', location)
        response = connection.getresponse()
        page = response.read()
        match = TRACK_RE.search(page)
        return location, (match.group(1).decode() if match else '0')
    finally:
        connection.close()


def hammer(args, path, deadline, counts, index):
    connection = connect(args)
    while time.monotonic() < deadline:
        try:
            connection.request('GET', path)
            response = connection.getresponse()
            response.read()
            if response.status == 200:
                counts[index] += 1
        except (OSError, http.client.HTTPException):
            connection.close()
            connection = connect(args)
    connection.close()


def hammer_group(args, paths, deadline, total=None):
    counts = [0] * len(paths)
    threads = [threading.Thread(target=hammer, args=(args, path, deadline, counts, i))
               for i, path in enumerate(paths)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if total is not None:
        total.value = sum(counts)
    return sum(counts)


def rate_of_others(args, others, busy, seconds):
    # The busy connections run in a process of their own, so that they do not take the measuring
    # threads' share of the interpreter.
    deadline = time.monotonic() + seconds
    busy_total = multiprocessing.Value('q', 0)
    process = None
    if busy:
        process = multiprocessing.Process(target=hammer_group, args=(args, [busy] * 64, deadline, busy_total))
        process.start()
    done = hammer_group(args, others, deadline)
    if process:
        process.join()
    return done / seconds, busy_total.value / seconds


def fairness(args):
    sessions = [open_session(args)[0] for _ in range(5)]
    alone, _ = rate_of_others(args, sessions[1:], None, args.seconds)
    shared, busy = rate_of_others(args, sessions[1:], sessions[0], args.seconds)
    share = shared / alone if alone else 0.0
    print(f'fairness: 4 sessions alone {alone:.0f} requests/s; beside 64 connections on one session '
          f'{shared:.0f} requests/s ({100 * share:.0f}%), the busy session {busy:.0f} requests/s')
    return 0 if share >= 0.5 else 1


def log_in(args, source):
    path, track = open_session(args, source)
    boundary = uuid.uuid4().hex
    fields = {'__EVENT': 'btnOK', '__ARGS': '', '__TRACK': track, 'edtUserName': 'admin', 'edtPassword': ''}
    body = ''.join(f'--{boundary}\r\nContent-Disposition: form-data; name="{k}"\r\n\r\n{v}\r\n'
                   for k, v in fields.items()) + f'--{boundary}--\r\n'
    connection = connect(args, source)
    try:
        connection.request('POST', path, body=body.encode(),
                           headers={'Content-Type': f'multipart/form-data; boundary={boundary}'})
        response = connection.getresponse()
        response.read()
        connection.request('GET', path)
        page = connection.getresponse().read()
        # The built-in administrator must choose a password first: the change-password page follows.
        return response.status == 303 and b'edtUserName' not in page
    finally:
        connection.close()


def idle(args):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, args.idle + 256)), hard))
    held = []
    refused = 0
    for _ in range(args.idle):
        s = socket.socket()
        s.settimeout(5)
        try:
            s.bind(('127.0.0.1', 0))
            s.connect((args.host, args.port))
            held.append(s)
        except OSError:
            refused += 1
            s.close()
    time.sleep(0.5)
    started = time.monotonic()
    try:
        logged_in = log_in(args, '127.0.0.2')
    except (OSError, http.client.HTTPException, RuntimeError) as error:
        print(f'idle: log-in from 127.0.0.2 failed: {error}')
        logged_in = False
    login_s = time.monotonic() - started
    ftp = 'not asked'
    if args.ftp_port:
        try:
            with socket.create_connection((args.host, args.ftp_port), timeout=10,
                                          source_address=('127.0.0.2', 0)) as f:
                ftp = f.recv(128).decode(errors='replace').strip() or 'closed'
        except OSError as error:
            ftp = f'failed: {error}'
    for s in held:
        s.close()
    print(f'idle: {len(held)} idle connections from 127.0.0.1 ({refused} failed to connect); log-in from '
          f'127.0.0.2 {"succeeded" if logged_in else "FAILED"} in {login_s * 1000:.0f} ms; FTP greeting: {ftp}')
    return 0 if logged_in else 1


def memory(args):
    before = resident_kib(args.pid)
    body = b'x' * (args.mib * 1024 * 1024)
    statuses = []
    for _ in range(args.posts):
        connection = connect(args)
        try:
            connection.request('POST', '/', body=body, headers={'Content-Type': 'application/x-www-form-urlencoded'})
            response = connection.getresponse()
            response.read()
            statuses.append(response.status)
        except (OSError, http.client.HTTPException) as error:
            statuses.append(type(error).__name__)
        finally:
            connection.close()
    time.sleep(0.5)
    after = resident_kib(args.pid)
    print(f'memory: {args.posts} start requests of {args.mib} MiB answered {statuses}; server VmRSS '
          f'{before / 1024:.1f} MiB before, {after / 1024:.1f} MiB after ({(after - before) / 1024:+.1f} MiB)')
    return 0 if after - before < 32 * 1024 else 1


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('what', choices=('fairness', 'idle', 'memory', 'all'))
    parser.add_argument('--url', default='http://127.0.0.1:8080/')
    parser.add_argument('--pid', type=int, help='the server process (memory)')
    parser.add_argument('--ftp-port', type=int, help='greets the FTP server after the idle connections')
    parser.add_argument('--seconds', type=float, default=10.0)
    parser.add_argument('--idle', type=int, default=1000)
    parser.add_argument('--posts', type=int, default=5)
    parser.add_argument('--mib', type=int, default=20)
    args = parser.parse_args(argv)
    url = urlsplit(args.url)
    args.host, args.port = url.hostname, url.port or 80
    if not all(socket.inet_aton(a)[0] == 127 for a in socket.gethostbyname_ex(args.host)[2]):
        parser.error('--url must name a loopback address')
    if not (0 < args.seconds <= 600 and 0 < args.idle <= 5000 and 0 < args.posts <= 20 and 0 < args.mib <= 100):
        parser.error('out of bounds')
    if args.what in ('memory', 'all') and not args.pid:
        parser.error('memory needs --pid')
    runs = {'fairness': fairness, 'idle': idle, 'memory': memory}
    chosen = list(runs) if args.what == 'all' else [args.what]
    return max(runs[name](args) for name in chosen)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
