"""Writes the library's portal entity records for the contacts tests, laid out with ctypes from the
C API's description of the record (natural alignment, little-endian), not from our headers.

Output (file named by the first argument): for every case a 32-byte NUL-padded name followed by
one record."""
import ctypes as C
import sys

u8, i32 = C.c_uint8, C.c_int32


def text(n):
    return C.c_char * n


class Entity(C.Structure):
    _fields_ = [
        ("entityID", text(129)), ("participantID", text(129)), ("EntityType", i32),
        ("ownerID", text(129)), ("displayName", text(128)), ("extension", text(64)),
        ("emailAddress", text(128)), ("tenant", text(128)), ("Language", text(6)),
        ("MemberStatus", i32), ("MemberMode", i32), ("canCallDirect", u8), ("canJoinMeeting", u8),
        ("RoomStatus", i32), ("roomURL", text(257)), ("isLocked", u8), ("hasPIN", u8),
        ("roomPIN", text(17)), ("hasModeratorPIN", u8), ("moderatorPIN", text(17)),
        ("canControl", u8), ("isInMyContacts", u8), ("audio", u8), ("video", u8), ("appshare", u8),
    ]


assert C.sizeof(Entity) == 1164, C.sizeof(Entity)
TEXTS = [name for name, kind in Entity._fields_ if issubclass(kind, C.Array)]


def make(**values):
    entity = Entity()
    for name, value in values.items():
        if isinstance(value, bytes):
            # Raw bytes up to the field's full width: no NUL when the value fills it.
            field = getattr(Entity, name)
            C.memmove(C.addressof(entity) + field.offset, value, len(value))
            assert len(value) <= field.size
        else:
            setattr(entity, name, value)
    return entity


def full_width():
    values = {}
    for letter, name in zip("ABCDEFGHIJKLMNOP", TEXTS):
        values[name] = letter.encode() * getattr(Entity, name).size
    return make(EntityType=1, MemberStatus=1, MemberMode=1, canCallDirect=1, canJoinMeeting=1, audio=1,
                **values)


CASES = [
    ("full", full_width()),
    ("bad_utf8", make(entityID=b"m-2", EntityType=1, MemberStatus=2, MemberMode=1,
                      displayName=b"Ann \xff\xfe\xc3", tenant=b"T\x80x")),
    ("empty", Entity()),
    ("online_away", make(entityID=b"m-3", EntityType=1, MemberStatus=1, MemberMode=2, displayName=b"Away")),
    ("busy_dnd", make(entityID=b"m-4", EntityType=1, MemberStatus=3, MemberMode=3, displayName=b"Busy")),
    ("offline_dnd", make(entityID=b"m-5", EntityType=1, MemberStatus=2, MemberMode=3, displayName=b"Off")),
    ("owned_member", make(entityID=b"m-6", EntityType=1, MemberStatus=1, MemberMode=1, ownerID=b"me-1")),
    ("full_locked", make(entityID=b"r-1", EntityType=2, RoomStatus=2, isLocked=1)),
    ("locked_pin", make(entityID=b"r-2", EntityType=2, RoomStatus=1, isLocked=1, hasPIN=1)),
    ("locked_mine", make(entityID=b"r-3", EntityType=2, RoomStatus=1, isLocked=1, ownerID=b"me-1")),
    ("empty_room", make(entityID=b"r-4", EntityType=2, RoomStatus=1)),
    ("occupied_room", make(entityID=b"r-5", EntityType=2, RoomStatus=3)),
    ("legacy_id", make(entityID=b"l-1", EntityType=3, displayName=b"Codec")),
    ("legacy_no_id", make(EntityType=3, displayName=b"10.0.0.9")),
    ("inter_portal", make(entityID=b"x-1", EntityType=4, RoomStatus=1)),
    ("unknown_codes", make(entityID=b"u-1", EntityType=9, MemberStatus=11, MemberMode=4, RoomStatus=7)),
    ("own_entry", make(entityID=b"me-1", EntityType=1, MemberStatus=1, MemberMode=1, displayName=b"Portal Me",
                       isInMyContacts=1)),
]

with open(sys.argv[1], "wb") as out:
    for name, entity in CASES:
        out.write(name.encode().ljust(32, b"\0"))
        out.write(bytes(entity))
