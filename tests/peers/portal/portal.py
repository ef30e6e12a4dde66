#!/usr/bin/python3
"""A SOAP 1.1 portal for the tests, on Debian's python3-spyne.

Serves the portal's user, guest, general, desktop and CAC services on 127.0.0.1 at a port
of its own choosing, which it prints as its first line. Every request is validated against
the service's schema (lxml); a request that does not match is refused with a client fault.
The answers are scripted per request element through standard input, one JSON object a
line, each acknowledged with "ok":

    {"element": "LogInRequest", "values": {"pak": "p", "zmaddress": "z"}}
    {"element": "LogInAsGuestRequest", "fault": "Wrong PIN", "detail": "WrongPINFault"}
    {"element": "GetPortalVersionRequest", "status": 302, "location": "https://..."}
    {"element": "GetUserNameRequest", "raw": "<soap:Envelope ...", "pad": 16777216}

"raw" is sent as it stands, followed by "pad" spaces (to make an answer of any size).

With "--threaded" every connection is served on a thread of its own, and an answer can be
held back while others go out:

    {"hold": "SearchRequest"}      the next SearchRequest waits; "held SearchRequest" is
                                   printed when it does
    {"release": "SearchRequest"}   it goes on and is answered

Values not scripted take the defaults below. After each answer it prints
"request <element>" and the request's decoded values as JSON. It ends when standard
input closes.
"""

import io
import json
import logging
import sys
import threading
from wsgiref.simple_server import WSGIRequestHandler, WSGIServer, make_server

from lxml import etree
from spyne import Application, Boolean, ComplexModel, Fault, Integer, Iterable, Service, Unicode, rpc
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication

USER_HOST = "http://portal.zivra.example"
CAC_HOST = "http://desktop.zivra.example"

scripts = {}
scripts_lock = threading.Lock()
out_lock = threading.Lock()
holds = {}  # element: the event its next request waits on


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def script(element):
    with scripts_lock:
        return dict(scripts.get(element, {}))


def page(listed, filt):
    """One page of a list by the request's Filter (start, limit; 32 without one). The list is
    given whole (entity dicts) or as {"prefix": P, "count": N}: members P0 .. P<N-1>."""
    if isinstance(listed, dict):
        p = listed.get("prefix", "e")
        listed = [{"entityID": "%s%d" % (p, i), "EntityType": listed.get("type", "Member"),
                   "displayName": "Name %s%d" % (p, i), "extension": str(i), "description": "d"}
                  for i in range(listed.get("count", 0))]
    start = int(getattr(filt, "start", None) or 0)
    limit = int(getattr(filt, "limit", None) or 32)
    return {"total": len(listed), "Entity": listed[start:start + limit]}


def answer(element, defaults, names, request, raw=None):
    """The scripted answer to element: raises the scripted fault, or gives the values."""
    say("request %s %s" % (element, json.dumps(request, sort_keys=True, ensure_ascii=False)))
    s = script(element)
    if "fault" in s:
        detail = None
        if s.get("detail"):
            detail = etree.Element(s["detail"])
            etree.SubElement(detail, "ErrorMessage").text = s.get("message", "scripted")
        raise Fault(faultcode="Server", faultstring=s["fault"], detail=detail)
    values = dict(defaults)
    values.update(s.get("values", {}))
    if "page" in s:
        values.update(page(s["page"], (raw or {}).get("Filter")))
    result = tuple(values.get(n) for n in names)
    return result if len(result) > 1 else result[0]


def operation(element, inputs, outputs, response=None):
    """A service method for the request element with typed children (name, type) in order,
    answered with the response element's children (name, type, default) in order."""
    in_names = [n for n, _ in inputs]
    out_names = [n for n, _, _ in outputs]
    defaults = {n: d for n, _, d in outputs}

    def body(ctx, *args):
        request = {}
        for n, v in zip(in_names, args):
            if v is not None:
                request[n] = v if isinstance(v, (str, int, bool, float)) else str(v)
        return answer(element, defaults, out_names, request, dict(zip(in_names, args)))

    body.__name__ = element
    out_types = tuple(t for _, t, _ in outputs)
    names = {"_out_variable_names": tuple(out_names)} if len(out_names) > 1 else {"_out_variable_name": out_names[0]}
    return rpc(*[t for _, t in inputs], _args=tuple(in_names), _in_message_name=element,
               _out_message_name=response or element.replace("Request", "Response"),
               _returns=out_types if len(out_types) > 1 else out_types[0], **names)(body)


R = Unicode(min_occurs=1, nillable=False)  # a required text
O = Unicode(min_occurs=0)  # an optional text
RB = Boolean(min_occurs=1, nillable=False)
RI = Integer(min_occurs=1, nillable=False)
OB = Boolean(min_occurs=0)


def entity_model(tns):
    class RoomMode(ComplexModel):
        __namespace__ = tns
        _type_info = [("roomURL", O), ("isLocked", RB), ("hasPIN", OB), ("hasPin", OB), ("roomPIN", O)]

    class Entity(ComplexModel):
        __namespace__ = tns
        _type_info = [("entityID", R), ("EntityType", R), ("ownerID", O), ("displayName", R), ("extension", R),
                      ("description", R), ("MemberStatus", O), ("MemberMode", O), ("canCallDirect", OB),
                      ("RoomMode", RoomMode)]

    return Entity


def login_outputs():
    return [("pak", R, "pak-1"), ("zmaddress", O, "zm.example:17992"), ("proxyaddress", O, None),
            ("loctag", O, None), ("ReverseProxy", O, None), ("ClientIPAddress", O, "127.0.0.1"),
            ("pak2", O, None)]


APP_ELEMENTS = [("applicationName", O), ("applicationVersion", O), ("applicationOs", O), ("deviceModel", O),
                ("pak2", O)]
OK = [("OK", R, "OK")]


def user_methods(tns, versioned_extras):
    entity = entity_model(tns)

    class EndpointFeature(ComplexModel):
        __namespace__ = tns
        _type_info = [("feature", R), ("enable", RB)]

    methods = {
        "LogInRequest": operation("LogInRequest", [("ClientType", O)], login_outputs()),
        "LinkEndpointRequest": operation("LinkEndpointRequest", [("EID", R), ("clientType", R)] + APP_ELEMENTS,
                                         [("Entity", entity.customize(min_occurs=1), None)]),
        "LogOutRequest": operation("LogOutRequest", [], OK),
        "GetPortalVersionRequest": operation("GetPortalVersionRequest", [], [("portalVersion", R, "3.4.2.5")]),
        "GetUserNameRequest": operation("GetUserNameRequest", [], [("realUserName", R, "Ann")]),
        "SetEndpointDetailsRequest": operation(
            "SetEndpointDetailsRequest", [("EID", R), ("EndpointFeature", EndpointFeature)] + APP_ELEMENTS[:4], OK),
        "UpdatePasswordRequest": operation("UpdatePasswordRequest", [("password", R)], OK),
    }
    methods.update(conference_methods(tns, entity))
    if versioned_extras:
        class PortalFeature(ComplexModel):
            __namespace__ = tns
            _type_info = [("feature", R), ("enable", RB)]

        class LoginAttempt(ComplexModel):
            __namespace__ = tns
            _type_info = [("result", O), ("sourceIPAddress", O), ("attemptTime", O)]

        class WelcomeBannerContent(ComplexModel):
            __namespace__ = tns
            _type_info = [("welcomeBannerText", R), ("LoginAttempt", LoginAttempt.customize(max_occurs="unbounded")),
                          ("welcomeBannerPasswordExpiryDate", R)]

        methods.update({
            "GetPortalFeaturesRequest": operation(
                "GetPortalFeaturesRequest", [],
                [("PortalFeature", PortalFeature.customize(max_occurs="unbounded", min_occurs=1), None)]),
            "getLoginAndWelcomeBannerRequest": operation(
                "getLoginAndWelcomeBannerRequest", [],
                [("loginBannerText", R, "Welcome"), ("WelcomeBannerContent", WelcomeBannerContent, None)]),
            "PortalPrefixRequest": operation("PortalPrefixRequest", [], [("portalPrefix", R, "77")]),
            "LogoutAllOtherSessionsRequest": operation("LogoutAllOtherSessionsRequest", [], OK),
            "GetChangePasswordHtmlUrlWithTokenRequest": operation(
                "GetChangePasswordHtmlUrlWithTokenRequest", [], [("changePasswordHtmlUrlWithToken", O, None)]),
        })
    return methods


def guest_methods(tns):
    class EndpointFeature(ComplexModel):
        __namespace__ = tns
        _type_info = [("feature", R), ("enable", RB)]

    class PortalFeature(ComplexModel):
        __namespace__ = tns
        _type_info = [("feature", R), ("enable", RB)]

    return {
        "LogInAsGuestRequest": operation(
            "LogInAsGuestRequest", [("roomKey", R), ("guestName", R)],
            [("guestID", RI, 7), ("isLocked", RB, False), ("hasPin", RB, False), ("zmaddress", O, "zm"),
             ("proxyaddress", O, None), ("loctag", O, None), ("un", R, "guest"), ("pak", R, "gpak"),
             ("portal", R, "portal"), ("portalVersion", R, "3.4.2.5"), ("ReverseProxy", O, None),
             ("ClientIPAddress", O, None), ("pak2", O, None)]),
        "LinkEndpointToGuestRequest": operation(
            "LinkEndpointToGuestRequest", [("guestID", RI), ("EID", R), ("zrIP", R), ("clientType", R)] + APP_ELEMENTS,
            OK),
        "GetPortalVersionRequest": operation("GetPortalVersionRequest", [], [("portalVersion", R, "3.4.2.5")]),
        "GetPortalFeaturesRequest": operation(
            "GetPortalFeaturesRequest", [],
            [("PortalFeature", PortalFeature.customize(max_occurs="unbounded", min_occurs=1), None)]),
        "SetEndpointDetailsRequest": operation(
            "SetEndpointDetailsRequest", [("guestID", RI), ("EID", R), ("EndpointFeature", EndpointFeature)] +
            APP_ELEMENTS[:4], OK),
    }


# ---- Conferences, calls, directory, rooms, moderation, room links and recording

def conference_methods(tns, entity):
    """The operations of a signed-in user in a conference and around it."""
    entities = entity.customize(max_occurs="unbounded", min_occurs=0)

    class Filter(ComplexModel):
        __namespace__ = tns
        _type_info = [("start", Integer(min_occurs=0)), ("limit", Integer(min_occurs=0)), ("sortBy", O),
                      ("dir", O), ("query", O)]

    class RoomAccessOption(ComplexModel):
        __namespace__ = tns
        _type_info = [("accessOption", R), ("value", R)]

    class Recorder(ComplexModel):
        __namespace__ = tns
        __type_name__ = "recorder"
        _type_info = [("recorderPrefix", R), ("description", O)]

    OI = Integer(min_occurs=0)
    listed = [("total", RI, 0), ("Entity", entities, None)]
    one = [("Entity", entity.customize(min_occurs=1), None)]
    conference = [("conferenceID", R), ("participantID", R)]
    wide = [("conferenceID", R), ("moderatorPIN", O)]
    control = [("conferenceID", R), ("muteState", RB), ("moderatorPIN", O)]
    silence = [("conferenceID", R), ("participantID", OI), ("silenceState", RI), ("moderatorPIN", O)]
    silenced = [("conferenceID", R, "c"), ("participantID", OI, None), ("silenceState", RI, 0),
                ("moderatorPIN", O, None)]
    recording = [("conferenceID", R), ("recorderID", RI), ("moderatorPIN", O)]
    pin = [("PIN", O), ("pin", O), ("referenceNumber", O)]
    room, room_pin = [("roomID", R)], [("roomID", R), ("PIN", R)]
    table = [
        ("JoinConferenceRequest", [("conferenceID", O), ("extension", O)] + pin, OK),
        ("JoinIPCConferenceRequest", [("localPart", R), ("domain", R)] + pin, OK),
        ("DirectCallRequest", [("entityID", O), ("invite", O)], OK),
        ("InviteToConferenceRequest", [("conferenceID", R), ("entityID", O), ("invite", O)], OK),
        ("LeaveConferenceRequest", conference, OK),
        ("GetParticipantsRequest", [("conferenceID", R), ("Filter", Filter)],
         [("total", RI, 0), ("recorderID", OI, None), ("Entity", entities, None)]),
        ("SearchRequest", [("Filter", Filter)], listed),
        ("SearchMyContactsRequest", [("Filter", Filter)], listed),
        ("SearchByEntityIDRequest", [("entityID", R), ("Filter", Filter)], listed),
        ("GetEntityByEntityIDRequest", [("entityID", R)], listed),
        ("GetEntityByRoomKeyRequest", [("roomKey", R)], one),
        ("MyAccountRequest", [], one),
        ("AddToMyContactsRequest", [("entityID", R)], OK),
        ("RemoveFromMyContactsRequest", [("entityID", R)], OK),
        ("CreateRoomRequest", [("name", R), ("extension", R)], one),
        ("DeleteRoomRequest", room, OK),
        ("CreateRoomPINRequest", room_pin, OK),
        ("RemoveRoomPINRequest", room, OK),
        ("LockRoomRequest", [("roomID", R), ("moderatorPIN", O)], OK),
        ("UnlockRoomRequest", [("roomID", R), ("moderatorPIN", O)], OK),
        ("MuteAudioRequest", conference, OK),
        ("UnmuteAudioRequest", conference, OK),
        ("StartVideoRequest", conference, OK),
        ("StopVideoRequest", conference, OK),
        ("GetConferenceIDRequest", [], [("conferenceID", O, "conf-1")]),
        ("disconnectConferenceAllRequest", wide, OK),
        ("muteAudioServerAllRequest", control, OK),
        ("muteAudioClientAllRequest", wide, OK),
        ("muteVideoServerAllRequest", control, OK),
        ("muteVideoClientAllRequest", wide, OK),
        ("SilenceSpeakerServerRequest", silence, silenced),
        ("SilenceSpeakerServerAllRequest", silence, silenced),
        ("RaiseHandRequest", [], OK),
        ("UnraiseHandRequest", [], OK),
        ("CreateRoomURLRequest", room, OK),
        ("RemoveRoomURLRequest", room, OK),
        ("CreateWebcastURLRequest", room, OK),
        ("RemoveWebcastURLRequest", room, OK),
        ("GetWebcastURLRequest", room, [("webCastURL", O, "https://cast.example/w"), ("hasWebCastPIN", OB, None)]),
        ("CreateWebcastPINRequest", room_pin, OK),
        ("RemoveWebcastPINRequest", room, OK),
        ("CreateModeratorPINRequest", room_pin, OK),
        ("RemoveModeratorPINRequest", room, OK),
        ("GetModeratorURLWithTokenRequest", room,
         [("moderatorURL", O, "https://mod.example/m"), ("hasModeratorPIN", OB, None)]),
        ("CreateScheduledRoomRequest", [("setPIN", OB)],
         [("extension", R, "5001"), ("pin", R, "1234"), ("inviteContent", R, "Join us"),
          ("roomURL", R, "https://room.example/r"), ("inviteSubject", O, None)]),
        ("GetInviteContentRequest", [("roomID", O)], [("content", R, "Join us"), ("subject", O, None)]),
        ("RoomAccessOptionsRequest", [("roomID", O)],
         [("RoomAccessOption", RoomAccessOption.customize(max_occurs="unbounded", min_occurs=1), None)]),
        ("StartRecordingRequest", [("conferenceID", R), ("recorderPrefix", R), ("webcast", RB)], OK),
        ("StopRecordingRequest", recording, OK),
        ("PauseRecordingRequest", recording, OK),
        ("ResumeRecordingRequest", recording, OK),
        ("GetRecordingProfilesRequest", [],
         [("total", RI, 0), ("recorder", Recorder.customize(max_occurs="unbounded", min_occurs=0), None)]),
    ]
    return {element: operation(element, inputs, outputs) for element, inputs, outputs in table}


def guest_conference_methods():
    return {
        "GuestJoinConferenceRequest": operation(
            "GuestJoinConferenceRequest", [("guestID", RI), ("pin", O), ("referenceNumber", O)], OK),
        "RaiseHandRequest": operation("RaiseHandRequest", [("guestID", RI), ("username", R)], OK),
        "UnraiseHandRequest": operation("UnraiseHandRequest", [("guestID", RI), ("username", R)], OK),
        "ClientVersionRequest": client_version_method(),
    }


def client_version_method():
    return operation("ClientVersionRequest", [("ClientType", R)],
                     [("CurrentTag", R, "4.1.0.7"), ("InstallerURI", R, "https://portal.example/installer.deb")])


def desktop_methods():
    return {
        "StartMyConferenceRequest": operation("StartMyConferenceRequest", [("referenceNumber", O)],
                                              [("Status", O, "started")]),
        "BrowserAccessKeyRequest": operation("BrowserAccessKeyRequest", [], [("BrowserAccessKey", O, "bak-1")]),
    }


def download(environ, start_response):
    """POST or GET /download/SIZE: SIZE bytes, byte i being i % 251. Scripted with
    {"element": "download", "cut": true}, the connection ends after half of them."""
    size = int(environ["PATH_INFO"].split("/")[2])
    cut = script("download").get("cut", False)
    say("request download {\"size\": %d}" % size)
    start_response("200 OK", [("Content-Type", "application/octet-stream"), ("Content-Length", str(size))])
    block = bytes(i % 251 for i in range(251 * 256))

    def body():
        sent, end = 0, size // 2 if cut else size
        while sent < end:
            n = min(len(block), end - sent)
            # Every block starts at a multiple of 251, so the pattern runs on.
            yield block[:n]
            sent += n
    return body()


def application(tns, methods):
    service = type("Service_" + tns.replace("/", "_").replace(":", "_").replace(".", "_"), (Service,), methods)
    return WsgiApplication(Application([service], tns=tns, in_protocol=Soap11(validator="lxml"),
                                       out_protocol=Soap11()))


def applications():
    apps = {}
    apps[USER_HOST + "/user"] = application(USER_HOST + "/user", user_methods(USER_HOST + "/user", False))
    apps[USER_HOST + "/user/v1_1"] = application(USER_HOST + "/user/v1_1",
                                                 user_methods(USER_HOST + "/user/v1_1", True))
    for ns in (USER_HOST + "/guest", USER_HOST + "/guest/v1_1"):
        apps[ns] = application(ns, dict(guest_methods(ns), **guest_conference_methods()))
    gen = USER_HOST + "/general"
    apps[gen] = application(gen, {"LogInTypeRequest": operation(
        "LogInTypeRequest", [], [("LogInType", R, "PORTAL"), ("url", R, "https://portal.example/login")])})
    des = CAC_HOST + "/desktop"
    token = [("validityTime", RI), ("endpointId", R)]
    apps[des] = application(des, dict(desktop_methods(), GenerateAuthTokenRequest=operation(
        "GenerateAuthTokenRequest", token, [("authToken", R, "token-1")])))
    lic = CAC_HOST + "/clientversion"
    apps[lic] = application(lic, {"ClientVersionRequest": client_version_method()})
    cac = CAC_HOST + "/cac"
    methods = user_methods(cac, False)
    methods["GenerateAuthTokenRequest"] = operation("GenerateAuthTokenRequest", token, [("authToken", R, "token-1")])
    apps[cac] = application(cac, methods)
    return apps


def dispatcher(apps, print_auth=False):
    """Routes each request to the service of its body element's namespace. With print_auth
    ("--print-auth") each request's Basic credentials are printed first, decoded as UTF-8:
    "auth <user>:<password>"."""

    def serve(environ, start_response):
        if environ.get("PATH_INFO", "").startswith("/download/"):
            return download(environ, start_response)
        authorization = environ.get("HTTP_AUTHORIZATION", "")
        if print_auth and authorization.startswith("Basic "):
            import base64
            say("auth " + base64.b64decode(authorization[6:]).decode("utf-8", "backslashreplace"))
        length = int(environ.get("CONTENT_LENGTH") or 0)
        data = environ["wsgi.input"].read(length)
        element, ns = "", None
        try:
            root = etree.fromstring(data)
            body = root.find("{http://schemas.xmlsoap.org/soap/envelope/}Body")
            first = body[0] if body is not None and len(body) else None
            if first is not None:
                qname = etree.QName(first)
                element, ns = qname.localname, qname.namespace
        except etree.XMLSyntaxError:
            pass
        with scripts_lock:
            hold = holds.pop(element, None)
        if hold is not None:
            say("held %s" % element)
            hold.wait()
        s = script(element)
        if s.get("status") in (301, 302):
            say("request %s {}" % element)
            start_response("302 Found", [("Location", s.get("location", "")), ("Content-Length", "0")])
            return [b""]
        if "raw" in s:
            say("request %s {}" % element)
            raw = (s["raw"] + " " * s.get("pad", 0)).encode("utf-8")
            start_response("%d Scripted" % s.get("status", 200),
                           [("Content-Type", "text/xml; charset=utf-8"), ("Content-Length", str(len(raw)))])
            return [raw]
        app = apps.get(ns, apps[USER_HOST + "/user"])
        environ["wsgi.input"] = io.BytesIO(data)
        return app(environ, start_response)

    return serve


class QuietHandler(WSGIRequestHandler):
    def log_message(self, *args):
        pass


def portal_server(app, args):
    """The listening server. Options: "--bind ADDR" (default 127.0.0.1; "::1" for IPv6) and
    "--tls CERT KEY": TLS on the port, where a connection that does not open with a TLS
    handshake is held open and never answered (an http portal that times out), or with
    "--plain-too" served as plain http (http and https on one address); "--threaded":
    a thread per connection; "--client-ca FILE" with "--tls": every connection must present a
    client certificate issued under FILE, whose subject is printed as "client-certificate
    <subject>" (openssl's one-line form) before its request is served."""
    import socket
    import ssl
    bind, context, held = "127.0.0.1", None, []
    plain_too = "--plain-too" in args
    if "--bind" in args:
        bind = args[args.index("--bind") + 1]
    if "--tls" in args:
        i = args.index("--tls")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args[i + 1], args[i + 2])
        if "--client-ca" in args:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(args[args.index("--client-ca") + 1])

    import socketserver
    base = (socketserver.ThreadingMixIn, WSGIServer) if "--threaded" in args else (WSGIServer,)

    class Server(*base):
        daemon_threads = True
        address_family = socket.AF_INET6 if ":" in bind else socket.AF_INET

        def get_request(self):
            conn, address = self.socket.accept()
            if context is None:
                return conn, address
            if conn.recv(1, socket.MSG_PEEK) != b"\x16":
                if plain_too:
                    return conn, address
                held.append(conn)
                raise OSError("plain connection held unanswered")
            conn.settimeout(10)
            wrapped = context.wrap_socket(conn, server_side=True)
            if context.verify_mode == ssl.CERT_REQUIRED:
                subject = wrapped.getpeercert().get("subject", ())
                say("client-certificate " + ", ".join("%s=%s" % pair for rdn in subject for pair in rdn))
            return wrapped, address

    return make_server(bind, 0, app, server_class=Server, handler_class=QuietHandler)


def main():
    # Scripted faults are answers, not errors of the portal.
    logging.getLogger("spyne").setLevel(logging.CRITICAL)
    server = portal_server(dispatcher(applications(), "--print-auth" in sys.argv[1:]), sys.argv[1:])
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say(str(server.server_address[1]))
    released = {}  # element: the event of its last hold, set by its release
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        with scripts_lock:
            if command.get("reset"):
                scripts.clear()
            elif "hold" in command:
                holds[command["hold"]] = released[command["hold"]] = threading.Event()
            elif "release" in command:
                released.pop(command["release"], threading.Event()).set()
            else:
                scripts[command["element"]] = command
        say("ok")
    for event in list(released.values()):
        event.set()
    server.shutdown()


if __name__ == "__main__":
    main()
