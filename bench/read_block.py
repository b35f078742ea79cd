#!/usr/bin/python3
"""The peer a user would script instead of the library: block reads with pyserial, framed and
checked as docs/protocol.md says, and nothing more.

  read_block.py DEVICE COUNT BLOCK [--times]   --times: each read's milliseconds, one a line
"""
import sys
import time

import serial


def crc16(text):
    crc = 0xFFFF
    for byte in text:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def frame(seq, payload):
    body = b"%02X%04X%s" % (len(payload), seq, payload)
    return b"\x02" + body + b"%04X\x03" % crc16(body)


def read_block(port, seq, block):
    port.write(frame(seq, b"K0%02X" % block))
    head = port.read(3)  # STX and the length
    if len(head) != 3 or head[0] != 2:
        raise IOError("no reply")
    rest = port.read(int(head[1:3], 16) + 9)
    body, crc = head[1:] + rest[:-5], rest[-5:-1]
    if rest[-1:] != b"\x03" or int(crc, 16) != crc16(body) or int(body[2:6], 16) != seq:
        raise IOError("bad reply")
    if body[6:9] != b"K0+":
        raise IOError("reader error " + body[6:].decode())
    return body[11:]


def main():
    device, count, block = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    times = "--times" in sys.argv[4:]
    with serial.Serial(device, 19200, timeout=1) as port:
        for i in range(count):
            start = time.perf_counter()
            read_block(port, i % 0xFFFF + 1, block)
            if times:
                print("%.4f" % ((time.perf_counter() - start) * 1000))


if __name__ == "__main__":
    main()
