#!/usr/bin/python3
"""Checks STUN messages with aioice's codec and writes messages of its own.

Usage: KemStunAioicePeer.py <password> <hex message>...
For each message prints "OK <class> <attribute names>" when aioice parses it and its
MESSAGE-INTEGRITY verifies under the password, else "FAIL <reason>". Then prints
"MSG <hex>" for a request (USERNAME, PRIORITY, ICE-CONTROLLING), a success response
(XOR-MAPPED-ADDRESS 192.0.2.1:32853) and an error response (487), each with
MESSAGE-INTEGRITY under the password and a FINGERPRINT (aioice adds both together).
"""
import sys

from aioice import stun


def main():
    key = sys.argv[1].encode()
    for text in sys.argv[2:]:
        try:
            m = stun.parse_message(bytes.fromhex(text), integrity_key=key)
            if "MESSAGE-INTEGRITY" not in m.attributes:
                print("FAIL no-integrity")
                continue
            print("OK", m.message_class.name, ",".join(sorted(m.attributes.keys())))
        except ValueError as e:
            print("FAIL", str(e).replace(" ", "-"))

    req = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.REQUEST)
    req.attributes["USERNAME"] = "abcd:efgh"
    req.attributes["PRIORITY"] = 1853817087
    req.attributes["ICE-CONTROLLING"] = 0x1122334455667788
    req.add_message_integrity(key)
    print("MSG", bytes(req).hex())

    ok = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.RESPONSE,
                      transaction_id=req.transaction_id)
    ok.attributes["XOR-MAPPED-ADDRESS"] = ("192.0.2.1", 32853)
    ok.add_message_integrity(key)
    print("MSG", bytes(ok).hex())

    err = stun.Message(message_method=stun.Method.BINDING, message_class=stun.Class.ERROR,
                       transaction_id=req.transaction_id)
    err.attributes["ERROR-CODE"] = (487, "Role Conflict")
    err.add_message_integrity(key)
    print("MSG", bytes(err).hex())


if __name__ == "__main__":
    main()
