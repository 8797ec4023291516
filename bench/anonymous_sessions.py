#!/usr/bin/python3
"""Anonymous sessions: requests without a cookie must not grow the server's memory without bound.

Sends --requests GET / requests without any cookie, as a client that opens sessions and never comes back,
in two rounds: all from one loopback address, then each from a loopback address of its own. Counts the
answers (303: a session was made, 503: refused) and reports the server's resident memory (VmRSS of --pid)
before and after each round; fails when it grew by more than --limit-mib.

Loopback addresses only; the run is bounded in requests and stops by itself.
"""

import argparse
import http.client
import sys
import threading
from collections import Counter
from urllib.parse import urlsplit

MAX_REQUESTS = 100000


def resident_mib(pid):
    with open(f'/proc/{pid}/status') as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) / 1024
    raise RuntimeError('no VmRSS')


def run_round(host, port, requests, concurrency, source_of):
    statuses = Counter()
    lock = threading.Lock()
    remaining = [requests]

    def worker():
        while True:
            with lock:
                if remaining[0] == 0:
                    return
                remaining[0] -= 1
                n = remaining[0]
            connection = http.client.HTTPConnection(host, port, timeout=30, source_address=(source_of(n), 0))
            try:
                connection.request('GET', '/', headers={'User-Agent': 'telvora-bench'})
                response = connection.getresponse()
                response.read()
                status = response.status
            except OSError as error:
                status = type(error).__name__
            finally:
                connection.close()
            with lock:
                statuses[status] += 1

    threads = [threading.Thread(target=worker, daemon=True) for _ in range(concurrency)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return statuses


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    parser.add_argument('--url', default='http://127.0.0.1:8080/', help='the server root (loopback only)')
    parser.add_argument('--pid', type=int, required=True, help='the server process')
    parser.add_argument('--requests', type=int, default=10000)
    parser.add_argument('--concurrency', type=int, default=16)
    parser.add_argument('--limit-mib', type=float, default=20.0)
    args = parser.parse_args(argv)
    if not 1 <= args.requests <= MAX_REQUESTS:
        parser.error(f'--requests must be 1..{MAX_REQUESTS}')
    url = urlsplit(args.url)
    if url.hostname not in ('127.0.0.1', 'localhost'):
        parser.error('loopback only')

    rounds = [
        ('one client address', lambda n: '127.0.0.1'),
        ('an address per request', lambda n: f'127.{1 + n // 65536 % 254}.{n // 256 % 256}.{n % 256}'),
    ]
    start = resident_mib(args.pid)
    print(f'Anonymous sessions: {args.requests} requests per round to {args.url}; '
          f'server memory at start {start:.1f} MiB')
    worst = 0.0
    for name, source_of in rounds:
        statuses = run_round(url.hostname, url.port or 80, args.requests, args.concurrency, source_of)
        now = resident_mib(args.pid)
        worst = max(worst, now - start)
        answers = ', '.join(f'{status}: {count}' for status, count in sorted(statuses.items(), key=str))
        print(f'  {name:<24} {answers:<32} memory {now:.1f} MiB ({now - start:+.1f} MiB from the start)')
    verdict = 'within' if worst <= args.limit_mib else 'OVER'
    print(f'Largest growth {worst:.1f} MiB: {verdict} the limit of {args.limit_mib:g} MiB')
    return 0 if worst <= args.limit_mib else 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
