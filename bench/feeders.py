#!/usr/bin/env python3
"""Sources for the peer players, each looping one file at its real rate.

  feeders.py http PORT FILE BYTES_PER_S BURST_S   HTTP/1.0 stream on 127.0.0.1 (mpg123)
  feeders.py tcp PORT FILE BYTES_PER_S            raw bytes to the first client (aplay)
  feeders.py fifo PATH FILE BYTES_PER_S           raw bytes into a named pipe (snapserver)

A WAV file is sent without its header. Each sender keeps at most BURST_S
(0.25 s for tcp and fifo) ahead of real time, so the player, not the
sender, sets the pace, as with a live source. The pipe's writer waits for
a reader again when one goes (a server started again) and goes on where
it was in the file.
"""
import socket
import sys
import threading
import time
import wave


def payload(path):
    if path.endswith('.wav'):
        with wave.open(path, 'rb') as w:
            return w.readframes(w.getnframes())
    with open(path, 'rb') as f:
        return f.read()


def paced_send(write, data, rate, ahead, at=None):
    """Writes data in a loop, never more than `ahead` seconds ahead of the
    clock; `at`, a one-item list, keeps the place in data across calls."""
    at = at if at is not None else [0]
    step = max(512, int(rate / 50))
    start = time.monotonic()
    sent = 0
    while True:
        pos = at[0]
        due = start + sent / rate - ahead
        now = time.monotonic()
        if due > now:
            time.sleep(due - now)
        chunk = data[pos:pos + step]
        if len(chunk) < step:
            chunk += data[:step - len(chunk)]
        write(chunk)
        at[0] = (pos + step) % len(data)
        sent += len(chunk)


def serve_http(port, data, rate, burst):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('127.0.0.1', port))
    srv.listen(4)

    def client(conn):
        try:
            conn.recv(4096)  # the request; every path is the stream
            conn.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\nCache-Control: no-cache\r\n\r\n')
            paced_send(conn.sendall, data, rate, burst)
        except OSError:
            pass
        finally:
            conn.close()

    while True:
        conn, _ = srv.accept()
        threading.Thread(target=client, args=(conn,), daemon=True).start()


def serve_tcp(port, data, rate):
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(('127.0.0.1', port))
    srv.listen(1)
    conn, _ = srv.accept()
    try:
        paced_send(conn.sendall, data, rate, 0.25)
    except OSError:
        pass


def feed_fifo(path, data, rate):
    at = [0]
    while True:
        with open(path, 'wb', buffering=0) as f:   # waits for a reader
            try:
                paced_send(f.write, data, rate, 0.25, at)
            except OSError:
                pass


def main(argv):
    if len(argv) < 5 or argv[1] not in ('http', 'tcp', 'fifo'):
        sys.stderr.write(__doc__)
        return 2
    mode, where, data, rate = argv[1], argv[2], payload(argv[3]), float(argv[4])
    if mode == 'http':
        serve_http(int(where), data, rate, float(argv[5]) if len(argv) > 5 else 0.0)
    elif mode == 'tcp':
        serve_tcp(int(where), data, rate)
    else:
        feed_fifo(where, data, rate)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
