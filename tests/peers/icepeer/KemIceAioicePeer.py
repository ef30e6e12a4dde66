#!/usr/bin/python3
"""An ICE agent for the tests, played by aioice, driven by lines on standard input.

Usage: KemIceAioicePeer.py <address> <controlling 0|1> [components] [tie-breaker] [stun host:port]

aioice leaves loopback addresses out of its gathering, so the address to gather on is
handed to it. Lines written:
  LOCAL <ufrag> <pwd>
  CAND <component> <foundation> <priority> <host> <port> <type>   (one per local candidate)
  END
  CONNECTED <role> | FAILED <reason>
  SELECTED <component> <local host> <local port> <remote host> <remote port>
  RECV <component> <text>
  CONSENT <answered consent checks>
  SRTPRECV <component> <hex>  (under SRTP: an unprotected packet; component 1 RTP, 2 RTCP)
  SRTPFAIL <component> <error>
Lines read:
  REMOTE <ufrag> <pwd>
  CAND <component> <foundation> <priority> <host> <port> <type>
  CONNECT                 (adds the candidates, ends them, runs the checks)
  SEND <component> <text>
  STATS                   (prints CONSENT)
  SRTP <profile> <base64 key and salt, ours> <base64 key and salt, theirs>
                          (pylibsrtp protects what SENDHEX sends and unprotects what arrives;
                           profile as in a=crypto, e.g. AES_CM_128_HMAC_SHA1_80)
  SENDHEX <component> <hex>   (an RTP packet on component 1, RTCP on 2)
The peer ends when its standard input closes.
"""
import asyncio
import base64
import sys

import aioice
from aioice import ice, stun

ice.CONSENT_INTERVAL = 0.2  # consent checks run often enough for a short test


async def main():
    address = sys.argv[1]
    controlling = sys.argv[2] == "1"
    components = int(sys.argv[3]) if len(sys.argv) > 3 else 2
    ice.get_host_addresses = lambda use_ipv4, use_ipv6: [address]
    kwargs = {}
    if len(sys.argv) > 5 and sys.argv[5] != "-":
        host, port = sys.argv[5].rsplit(":", 1)
        kwargs["stun_server"] = (host, int(port))
    conn = aioice.Connection(ice_controlling=controlling, components=components, **kwargs)
    if len(sys.argv) > 4 and sys.argv[4] != "-":
        conn._tie_breaker = int(sys.argv[4], 0)

    consent = {"answered": 0, "connected": False}
    original_request = ice.StunProtocol.request

    async def counting_request(self, request, addr, integrity_key=None, retransmissions=None):
        result = await original_request(self, request, addr, integrity_key, retransmissions)
        if consent["connected"] and "USE-CANDIDATE" not in request.attributes:
            consent["answered"] += 1
        return result

    ice.StunProtocol.request = counting_request

    def out(*words):
        print(*words, flush=True)

    await conn.gather_candidates()
    out("LOCAL", conn.local_username, conn.local_password)
    for c in conn.local_candidates:
        out("CAND", c.component, c.foundation, c.priority, c.host, c.port, c.type)
    out("END")

    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    remote = []
    srtp = {}

    async def receive():
        while True:
            try:
                data, component = await conn.recvfrom()
            except Exception:
                return
            if not srtp:
                out("RECV", component, data.decode(errors="replace"))
                continue
            try:
                if component == 1:
                    plain = srtp["in"].unprotect(data)
                else:
                    plain = srtp["in"].unprotect_rtcp(data)
                out("SRTPRECV", component, plain.hex())
            except Exception as e:
                out("SRTPFAIL", component, str(e).replace(" ", "-"))

    while True:
        line = await reader.readline()
        if not line:
            break
        words = line.decode().split()
        if not words:
            continue
        if words[0] == "REMOTE":
            conn.remote_username, conn.remote_password = words[1], words[2]
        elif words[0] == "CAND":
            remote.append(ice.Candidate(component=int(words[1]), foundation=words[2], transport="udp",
                                        priority=int(words[3]), host=words[4], port=int(words[5]),
                                        type=words[6]))
        elif words[0] == "CONNECT":
            for c in remote:
                await conn.add_remote_candidate(c)
            await conn.add_remote_candidate(None)
            try:
                await conn.connect()
            except ConnectionError as e:
                out("FAILED", str(e).replace(" ", "-"))
                continue
            consent["connected"] = True
            out("CONNECTED", "controlling" if conn.ice_controlling else "controlled")
            for component, pair in sorted(conn._nominated.items()):
                out("SELECTED", component, pair.local_candidate.host, pair.local_candidate.port,
                    pair.remote_candidate.host, pair.remote_candidate.port)
            asyncio.ensure_future(receive())
        elif words[0] == "SEND":
            await conn.sendto(" ".join(words[2:]).encode(), int(words[1]))
        elif words[0] == "SRTP":
            import pylibsrtp
            profile = getattr(pylibsrtp.Policy, "SRTP_PROFILE_" + words[1].replace("_CM_128_HMAC_", "128_CM_"))
            srtp["out"] = pylibsrtp.Session(pylibsrtp.Policy(key=base64.b64decode(words[2]), srtp_profile=profile,
                                                             ssrc_type=pylibsrtp.Policy.SSRC_ANY_OUTBOUND))
            srtp["in"] = pylibsrtp.Session(pylibsrtp.Policy(key=base64.b64decode(words[3]), srtp_profile=profile,
                                                            ssrc_type=pylibsrtp.Policy.SSRC_ANY_INBOUND))
        elif words[0] == "SENDHEX":
            component, data = int(words[1]), bytes.fromhex(words[2])
            if srtp:
                data = srtp["out"].protect(data) if component == 1 else srtp["out"].protect_rtcp(data)
            await conn.sendto(data, component)
        elif words[0] == "STATS":
            out("CONSENT", consent["answered"])
    await conn.close()


asyncio.run(main())
