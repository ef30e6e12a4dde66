#!/usr/bin/python3
"""Two aioice agents connecting over loopback, timed, for the ICE benchmark.

Usage: KemIceAioiceBench.py <address count>
Each line "RUN" on standard input connects a fresh pair of agents (two components, one
controlling), each gathering on 127.0.0.1 .. 127.0.0.<count>, and prints the seconds from
the start of the checks until both agents are connected.
"""
import asyncio
import sys
import time

import aioice
from aioice import ice


async def one(count):
    addresses = ["127.0.0.%d" % (i + 1) for i in range(count)]
    ice.get_host_addresses = lambda use_ipv4, use_ipv6: addresses
    a = aioice.Connection(ice_controlling=True, components=2)
    b = aioice.Connection(ice_controlling=False, components=2)
    await asyncio.gather(a.gather_candidates(), b.gather_candidates())
    for x, y in ((a, b), (b, a)):
        x.remote_username, x.remote_password = y.local_username, y.local_password
        for c in y.local_candidates:
            await x.add_remote_candidate(c)
        await x.add_remote_candidate(None)
    start = time.monotonic()
    await asyncio.gather(a.connect(), b.connect())
    elapsed = time.monotonic() - start
    await asyncio.gather(a.close(), b.close())
    return elapsed


async def main():
    count = int(sys.argv[1])
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    print("READY", flush=True)
    while True:
        line = await reader.readline()
        if not line:
            break
        print("%.6f" % await one(count), flush=True)


asyncio.run(main())
