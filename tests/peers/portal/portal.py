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

Values not scripted take the defaults below. After each answer it prints
"request <element>" and the request's decoded values as JSON. It ends when standard
input closes.
"""

import io
import json
import logging
import sys
import threading
from wsgiref.simple_server import WSGIRequestHandler, make_server

from lxml import etree
from spyne import Application, Boolean, ComplexModel, Fault, Integer, Iterable, Service, Unicode, rpc
from spyne.protocol.soap import Soap11
from spyne.server.wsgi import WsgiApplication

USER_HOST = "http://portal.zivra.example"
CAC_HOST = "http://desktop.zivra.example"

scripts = {}
scripts_lock = threading.Lock()
out_lock = threading.Lock()


def say(line):
    with out_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def script(element):
    with scripts_lock:
        return dict(scripts.get(element, {}))


def answer(element, defaults, names, request):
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
        return answer(element, defaults, out_names, request)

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
        _type_info = [("entityID", R), ("EntityType", R), ("displayName", R), ("extension", R),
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
        apps[ns] = application(ns, guest_methods(ns))
    gen = USER_HOST + "/general"
    apps[gen] = application(gen, {"LogInTypeRequest": operation(
        "LogInTypeRequest", [], [("LogInType", R, "PORTAL"), ("url", R, "https://portal.example/login")])})
    des = CAC_HOST + "/desktop"
    token = [("validityTime", RI), ("endpointId", R)]
    apps[des] = application(des, {"GenerateAuthTokenRequest": operation(
        "GenerateAuthTokenRequest", token, [("authToken", R, "token-1")])})
    cac = CAC_HOST + "/cac"
    methods = user_methods(cac, False)
    methods["GenerateAuthTokenRequest"] = operation("GenerateAuthTokenRequest", token, [("authToken", R, "token-1")])
    apps[cac] = application(cac, methods)
    return apps


def dispatcher(apps):
    """Routes each request to the service of its body element's namespace."""

    def serve(environ, start_response):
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


def main():
    # Scripted faults are answers, not errors of the portal.
    logging.getLogger("spyne").setLevel(logging.CRITICAL)
    server = make_server("127.0.0.1", 0, dispatcher(applications()), handler_class=QuietHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    say(str(server.server_address[1]))
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        with scripts_lock:
            if command.get("reset"):
                scripts.clear()
            else:
                scripts[command["element"]] = command
        say("ok")
    server.shutdown()


if __name__ == "__main__":
    main()
