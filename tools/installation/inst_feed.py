#!/usr/bin/python3
"""Writes a WAV file's samples into a named pipe over and over, for a
snapserver pipe source: the server reads at its own pace and the pipe's
blocking writes hold this writer to it. A reader that goes (a server
killed) is waited for again, and the signal goes on where it was.

    inst_feed.py FILE.wav FIFO"""
import os
import sys

BLOCK = 4096


def samples(wav):
    """The data chunk of a PCM WAV file."""
    with open(wav, 'rb') as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        size = int.from_bytes(data[at + 4:at + 8], 'little')
        if data[at:at + 4] == b'data':
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    sys.exit(f'inst_feed: no data chunk in {wav}')


def main():
    wav, fifo = sys.argv[1:3]
    pcm = samples(wav)
    at = 0
    while True:
        fd = os.open(fifo, os.O_WRONLY)   # waits for a reader
        try:
            while True:
                at += os.write(fd, pcm[at:at + BLOCK])
                if at >= len(pcm):
                    at = 0
        except BrokenPipeError:
            pass
        finally:
            os.close(fd)


if __name__ == '__main__':
    main()
