#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A TCP relay on 127.0.0.1 that holds everything it passes from the server to its clients, over
all connections together, to one rate: a link of that speed shared by every download, as a
player's line is. Requests go upstream unlimited (they are small).

Usage: ratelimit_proxy.py RATE UPSTREAM_PORT PORT_FILE
  RATE in bits per second with decimal K, M or G (100M, 1G). The listening port (chosen by the
  system) is written to PORT_FILE once the relay accepts connections. Runs until terminated.
"""

import os
import signal
import socket
import sys
import threading
import time

CHUNK = 64 * 1024


def parse_rate(text):
    factors = {"K": 1e3, "M": 1e6, "G": 1e9}
    factor = factors.get(text[-1:].upper(), 1.0)
    number = float(text[:-1] if factor != 1.0 else text)
    if number <= 0:
        raise ValueError(text)
    return number * factor / 8.0  # bytes per second


class TokenBucket:
    """One bucket for all connections. A sender takes its bytes at once and, when that leaves the
    bucket in debt, sleeps until the debt is paid, so the long-run total never exceeds the rate and
    bursts stay below `burst` bytes."""

    def __init__(self, rate, burst):
        self.rate = rate
        self.burst = burst
        self.tokens = burst
        self.stamp = time.monotonic()
        self.lock = threading.Lock()

    def take(self, count):
        with self.lock:
            now = time.monotonic()
            self.tokens = min(self.burst, self.tokens + (now - self.stamp) * self.rate)
            self.stamp = now
            self.tokens -= count
            debt = -self.tokens
        if debt > 0:
            time.sleep(debt / self.rate)


def pump(source, target, bucket):
    buffer = bytearray(CHUNK)
    view = memoryview(buffer)
    try:
        while True:
            count = source.recv_into(buffer)
            if count == 0:
                break
            if bucket is not None:
                bucket.take(count)
            target.sendall(view[:count])
    except OSError:
        pass
    finally:
        for sock, how in ((target, socket.SHUT_WR), (source, socket.SHUT_RD)):
            try:
                sock.shutdown(how)
            except OSError:
                pass


def serve(client, upstream_port, bucket):
    try:
        server = socket.create_connection(("127.0.0.1", upstream_port))
    except OSError:
        client.close()
        return
    for sock in (client, server):
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    down = threading.Thread(target=pump, args=(server, client, bucket), daemon=True)
    down.start()
    pump(client, server, None)
    down.join()
    client.close()
    server.close()


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    rate = parse_rate(sys.argv[1])
    upstream_port = int(sys.argv[2])
    # 10 ms of the rate, at least one read: short enough that no burst shows in a run's time.
    bucket = TokenBucket(rate, max(CHUNK, rate / 100.0))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    with open(sys.argv[3] + ".tmp", "w") as handle:
        handle.write("%d\n" % listener.getsockname()[1])
    os.replace(sys.argv[3] + ".tmp", sys.argv[3])
    while True:
        client, _ = listener.accept()
        threading.Thread(target=serve, args=(client, upstream_port, bucket), daemon=True).start()


if __name__ == "__main__":
    main()
