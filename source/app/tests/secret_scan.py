"""Looks for secrets in every file under a folder, in the forms a careless log, settings file
or report would hold them: as they are, URL-encoded, in hexadecimal (either case), as UTF-16 (either
byte order) and in base64 (at each of the three alignments inside a longer base64 text: the part
that does not depend on the neighbouring bytes)."""
import base64
import os
import urllib.parse


def forms(secret):
    """The byte strings that give the secret away."""
    raw = secret.encode("utf-8")
    found = {raw, raw.hex().encode(), raw.hex().upper().encode(), secret.encode("utf-16-le"),
             secret.encode("utf-16-be"), urllib.parse.quote(secret).encode(), urllib.parse.quote_plus(secret).encode()}
    for shift in range(3):
        text = base64.b64encode(b"\0" * shift + raw)
        start = 0 if shift == 0 else 4  # the first group holds the neighbour's bytes
        end = len(text) if (shift + len(raw)) % 3 == 0 else len(text) - 4  # so does the last
        core = text[start:end]
        if len(core) >= 8 or (shift == 0 and core):
            found.add(core)
    return found


def files_holding(folder, secrets):
    """(path, secret) for every file under folder that holds one of the secrets in one of its forms."""
    hits = []
    wanted = [(secret, form) for secret in secrets for form in forms(secret)]
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError:
                continue
            for secret, form in wanted:
                if form in data:
                    hits.append((path, secret, form))
    return hits


def log_everything(config_folder):
    """Writes the client library's settings file (before the program's first start) with the log
    selection "all": every level of every category, the exchanges' dumps included."""
    import struct

    def text(s):
        return struct.pack("<I", len(s)) + s.encode()

    value = "all\0".encode("utf-16-le")
    image = (b"ZREG001\n" + struct.pack("<I", 1) + struct.pack("<I", 1) + text("SOFTWARE/Zivra/Zivra Desktop/2.0") +
             struct.pack("<I", 1) + text("LogLevelsAndCategories") + struct.pack("<II", 1, len(value)) + value)
    path = os.path.join(config_folder, "SOFTWARE_Zivra_Zivra Desktop_.registry")
    with open(path, "wb") as f:
        f.write(image)
    os.chmod(path, 0o600)
