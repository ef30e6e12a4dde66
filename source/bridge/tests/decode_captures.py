#!/usr/bin/env python3
"""Decodes what the fake library captured from the bridge with the client API's ctypes mirror
(tests/abi/zivra_client_abi.py, written from the interface's tables): the log and start records
(their texts found through the captured pointers) and the private requests with their records.

    decode_captures.py <mirror.py> <captures.json>    prints the decoded values as JSON
"""
import importlib.util
import json
import struct
import sys


def main():
    spec = importlib.util.spec_from_file_location("zivra_client_abi", sys.argv[1])
    abi = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(abi)
    with open(sys.argv[2]) as f:
        captured = json.load(f)
    memory = {int(k): bytes.fromhex(v) for k, v in captured["memory"].items()}

    def pointer(raw, record, field):
        return struct.unpack_from("<Q", raw, getattr(record, field).offset)[0]

    def text(raw, record, field):
        at = pointer(raw, record, field)
        return None if at == 0 else memory[at].rstrip(b"\0").decode()

    out = {}
    log_type, log_size = abi.RECORDS["ZivraClientLogSettings"]
    raw = bytes.fromhex(captured["log"])
    assert len(raw) == log_size == C_size(log_type)
    out["log"] = {f: text(raw, log_type, f) for f in ("levelsAndCategories", "dataDirectory", "filePrefix")}
    out["log"]["logSize"] = log_type.from_buffer_copy(raw).logSize

    start_type, start_size = abi.RECORDS["ZivraClientStartParams"]
    raw = bytes.fromhex(captured["start"])
    assert len(raw) == start_size == C_size(start_type)
    fields = ("appDataSubPath", "registryKey", "productName", "buildTag", "productFolder", "companyFolder",
              "certificateDirectory", "baseCertificateDirectory")
    out["start"] = {f: text(raw, start_type, f) for f in fields}
    out["start"]["helperPort"] = struct.unpack_from("<I", raw, start_type.helperPort.offset)[0]
    vector = memory[pointer(raw, start_type, "argv")]
    words = struct.unpack("<%dQ" % (len(vector) // 8), vector)
    assert words[-1] == 0
    out["start"]["argv"] = [memory[w].rstrip(b"\0").decode() for w in words[:-1]]

    envelope_type, envelope_size = abi.RECORDS["ZivraClientRequestPrivate"]
    rect_type, _ = abi.RECORDS["ZivraClientRect"]
    out["private"] = []
    for envelope_hex, inner_hex in captured["private"]:
        raw = bytes.fromhex(envelope_hex)
        assert len(raw) == envelope_size
        envelope = envelope_type.from_buffer_copy(raw)
        inner = bytes.fromhex(inner_hex)
        assert envelope.size == len(inner)
        entry = {"request": envelope.request, "size": envelope.size, "index": envelope.index}
        if envelope.request == 300101:
            rect = rect_type.from_buffer_copy(inner)
            entry["rect"] = [rect.x, rect.y, rect.width, rect.height]
        else:
            entry["bytes"] = list(inner)
        out["private"].append(entry)
    print(json.dumps(out))


def C_size(record):
    import ctypes
    return ctypes.sizeof(record)


if __name__ == "__main__":
    main()
