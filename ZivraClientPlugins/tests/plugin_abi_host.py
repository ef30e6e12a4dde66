#!/usr/bin/env python3
"""The plug-ins' binary interface, seen from a host written in Python.

The host object, the plug-in object and the records below are written from the interface's own
tables (slot order, argument widths, record offsets), not from the project's headers. The script
loads Tilpano.so and Hedrix.so, checks their one unmangled export (nm -D) and that they need no
Qt library (readelf -d), calls the export with a host of its own, and drives each plug-in through
its table: versions, the requests and events they make, and the edge cases as a table.

    plugin_abi_host.py Tilpano.so Hedrix.so
"""
import ctypes as C
import subprocess
import sys

u8, u32, i32, vp = C.c_uint8, C.c_uint32, C.c_int32, C.c_void_p

# Host table: 0 sendRequest, 1 sendEvent, 2 reserved, 3 log; each takes the object first.
SEND_REQUEST = C.CFUNCTYPE(u32, vp, u32, vp, u32)
SEND_EVENT = C.CFUNCTYPE(C.c_bool, vp, u32, vp, u32)
RESERVED = C.CFUNCTYPE(None, vp)
LOG = C.CFUNCTYPE(None, vp, C.c_int, C.c_char_p, C.c_int, C.c_char_p, C.c_char_p)
# Plug-in table: 0 destroy, 1 PostEvent, 2 Stop, 3 GetVersion.
DESTROY = C.CFUNCTYPE(None, vp)
POST_EVENT = C.CFUNCTYPE(C.c_bool, vp, u32, vp, u32, vp)
STOP = C.CFUNCTYPE(None, vp)
GET_VERSION = C.CFUNCTYPE(C.c_char_p, vp)

CONFIGURATION_SIZE = 26660
MICROPHONE_NAMES, SELECTED_MICROPHONE = 0, 7716
CAMERA_NAMES, CAMERA_COUNT, SELECTED_CAMERA, FECC_ENDPOINT = 15408, 23088, 23092, 23096
CAMERA_CONTROL_SIZE, CAMERA_CONTROL_IN_SIZE = 520, 524


class HostTable(C.Structure):
    _fields_ = [("sendRequest", SEND_REQUEST), ("sendEvent", SEND_EVENT), ("reserved", RESERVED), ("log", LOG)]


class HostObject(C.Structure):
    _fields_ = [("table", C.POINTER(HostTable))]


FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


class Host:
    """Answers GET (100100) from a configuration image, keeps what SET (100101) writes, answers
    GET_MUTE_AUDIO_IN (101000), and records requests, events and log lines."""

    def __init__(self):
        self.configuration = bytearray(CONFIGURATION_SIZE)
        # Every byte the plug-ins do not own carries a pattern that must come back unchanged.
        for i in range(CONFIGURATION_SIZE):
            self.configuration[i] = (i * 7 + 3) & 0xFF
        self.set_i32(SELECTED_MICROPHONE, -1)
        self.set_i32(CAMERA_COUNT, 0)
        self.set_i32(SELECTED_CAMERA, -1)
        self.requests, self.events, self.lines, self.writes = [], [], [], []
        self.table = HostTable(SEND_REQUEST(self._request), SEND_EVENT(self._event), RESERVED(lambda s: None),
                               LOG(self._log))
        self.object = HostObject(C.pointer(self.table))

    def set_i32(self, offset, value):
        self.configuration[offset:offset + 4] = int(value).to_bytes(4, "little", signed=True)

    def get_i32(self, offset):
        return int.from_bytes(self.configuration[offset:offset + 4], "little", signed=True)

    def set_text(self, offset, size, text):
        data = text.encode() + b"\0"
        self.configuration[offset:offset + size] = data + bytes(size - len(data))

    def cameras(self, names, selected):
        for i, name in enumerate(names):
            self.set_text(CAMERA_NAMES + 128 * i, 128, name)
        self.set_i32(CAMERA_COUNT, len(names))
        self.set_i32(SELECTED_CAMERA, selected)

    def _request(self, _self, number, buffer, size):
        self.requests.append((number, size))
        if number in (100100, 100101) and size != CONFIGURATION_SIZE:
            return 1
        if number == 100100:
            C.memmove(buffer, bytes(self.configuration), size)
            return 0
        if number == 100101:
            written = C.string_at(buffer, size)
            self.writes.append(written)
            self.configuration[:] = written
            return 0
        if number == 101000 and size >= 1:
            C.memmove(buffer, b"\0", 1)
            return 0
        return 1

    def _event(self, _self, number, data, size):
        self.events.append((number, C.string_at(data, size) if data else None, size))
        return True

    def _log(self, _self, level, file, line, function, text):
        self.lines.append((level, (function or b"").decode(), (text or b"").decode()))

    def logged(self, text):
        return sum(1 for line in self.lines if text in line[2])


class Plugin:
    def __init__(self, library, host):
        create = library.PtcServerCreateIrpClassInstance
        create.restype = vp
        create.argtypes = [vp]
        self.object = create(C.addressof(host.object))
        check(self.object, "the export returned an object")
        table = C.cast(C.cast(self.object, C.POINTER(vp))[0], C.POINTER(vp))
        self.destroy = DESTROY(table[0])
        self.post = POST_EVENT(table[1])
        self.stop_ = STOP(table[2])
        self.version = GET_VERSION(table[3])

    def event(self, number, payload=None, size=None):
        if payload is None:
            return self.post(self.object, number, None, size or 0, None)
        buffer = C.create_string_buffer(bytes(payload), len(payload))
        return self.post(self.object, number, C.cast(buffer, vp), len(payload) if size is None else size, None)

    def close(self):
        self.stop_(self.object)
        self.destroy(self.object)


def camera_control(command, command_id=b"", data=b""):
    record = bytearray(CAMERA_CONTROL_SIZE)
    record[0:20] = b"scip:far@example.org"
    record[260:264] = command.to_bytes(4, "little")
    record[264:264 + len(command_id)] = command_id
    record[392:392 + len(data)] = data
    return bytes(record)


def export_and_needs(path):
    symbols = subprocess.run(["nm", "-D", "--defined-only", path], capture_output=True, text=True, check=True).stdout
    names = [line.split()[-1] for line in symbols.splitlines() if line.strip()]
    check(sorted(names) == ["PtcServerCreateIrpClassInstance", "ZivraClientPluginInterfaceVersion"],
          "%s exports only the unmangled create function and interface version: %s" % (path, names))
    version = C.c_uint32.in_dll(C.CDLL(path), "ZivraClientPluginInterfaceVersion").value
    check(version == 1, "%s is built for plug-in interface version 1: %d" % (path, version))
    needed = subprocess.run(["readelf", "-d", path], capture_output=True, text=True, check=True).stdout
    check("libQt" not in needed, "%s needs no Qt library" % path)


def tilpano(path):
    export_and_needs(path)
    library = C.CDLL(path)
    host = Host()
    host.cameras(["Integrated Webcam", "Logitech PTZ Pro Camera (046d:0853)", "Other"], 1)
    before = bytes(host.configuration)
    plugin = Plugin(library, host)
    check(plugin.version(plugin.object) == b"1.0.1.0001", "Tilpano's version")
    check([r[0] for r in host.requests] == [100100, 100101], "Tilpano reads and writes the configuration")
    check(host.requests[0][1] == CONFIGURATION_SIZE, "with the 26660-byte record")
    written = host.writes[0]
    check(int.from_bytes(written[FECC_ENDPOINT:FECC_ENDPOINT + 4], "little") == 1, "Fecc Endpoint set")
    changed = [i for i in range(CONFIGURATION_SIZE) if written[i] != before[i]]
    check(all(FECC_ENDPOINT <= i < FECC_ENDPOINT + 4 for i in changed), "only Fecc Endpoint changed: %s" % changed[:8])
    check(host.logged("FECC camera supported[") == 8, "the eight supported names logged")

    # Edge cases: (event, payload, size, requests, events) after the creation.
    cases = [
        (2102, None, 0, [], [(1400, 524), (1400, 524), (400, 8)]),
        (2102, None, 0, [], []),
        (2000, (99).to_bytes(4, "little"), None, [100100, 100101], []),
        (2000, (100).to_bytes(4, "little"), None, [], []),
        (2000, None, 0, [], []),
        (2000, b"c", None, [], []),         # shorter than a key code
        (2101, None, 0, [], []),            # no record
        (2101, camera_control(0)[:519], None, [], []),
        (2101, camera_control(7, b"SwitchCamera"), None, [100100, 100101], []),
        (1700, (640).to_bytes(4, "little") + (360).to_bytes(4, "little"), None, [], []),
        (200, None, 0, [], []),             # camera found: not asked again
        (2303, None, 0, [], []),
        (601, b"\1", None, [], []),
        (1234567, None, 0, [], []),
    ]
    for number, payload, size, requests, events in cases:
        host.requests, host.events = [], []
        result = plugin.event(number, payload, size)
        check(result is False, "PostEvent answers false (%d)" % number)
        check([r[0] for r in host.requests] == requests, "requests of %d: %s" % (number, host.requests))
        check([(e[0], e[2]) for e in host.events] == events, "events of %d: %s" % (number, host.events))
    check(host.get_i32(SELECTED_CAMERA) == 0, "c then SwitchCamera: 1 -> 2 -> 0")
    check(host.logged("ZIVRA_CLIENT_OUT_EVENT_[1234567]") == 1, "unknown events traced")
    home = [e for e in host.events if e[0] == 1400]
    plugin.close()
    return home


def hedrix(path):
    export_and_needs(path)
    library = C.CDLL(path)
    host = Host()
    host.set_text(MICROPHONE_NAMES, 128, "Headset Microphone (no such headset)")
    host.set_i32(SELECTED_MICROPHONE, 0)
    plugin = Plugin(library, host)
    check(plugin.version(plugin.object) == b"1.0.0.0", "Hedrix's version")
    check(host.logged("Plantronics: DM - Enumerating devices") >= 1 or host.logged("unable to list headsets") == 1,
          "Hedrix lists the headsets at creation")
    cases = [
        (1300, None, 0, [100100]),
        (1301, None, 0, []),
        (1200, None, 0, [100100]),
        (1201, None, 0, []),
        (601, None, 0, [100100]),
        (602, None, 0, [100100]),
        (1500, b"\1", None, []),
        (1500, None, 0, []),            # no payload: ignored
        (200, None, 0, []),
        (2101, camera_control(0), None, []),
    ]
    for number, payload, size, requests in cases:
        host.requests, host.events = [], []
        check(plugin.event(number, payload, size) is False, "PostEvent answers false (%d)" % number)
        check([r[0] for r in host.requests] == requests, "requests of %d: %s" % (number, host.requests))
        check(host.events == [], "no IN event without a headset (%d): %s" % (number, host.events))
    plugin.close()


def main():
    tilpano(sys.argv[1])
    hedrix(sys.argv[2])
    if FAILURES:
        print("%d failure(s)" % len(FAILURES))
        return 1
    print("plug-in ABI: Tilpano and Hedrix driven from a Python host, all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
