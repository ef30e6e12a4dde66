"""The root-side installer of update packages (packaging/debian/update-install) on packages made
by scripts/package-update: in a private mount namespace whose overlays over /usr and /etc keep
the machine unchanged, with the installer at its installed path and apt-get replaced by a stub
that records what it was given. A package signed by the maker's signer under an accepted
authority is installed from a copy in a folder of root's, whatever happens to the user's file
afterwards; a signer of the maker's name under a CA that is trusted but not accepted (an
inspection proxy's), under an untrusted CA, of another name, or a changed byte are refused with
nothing given to apt-get. Needs root (unshare), openssl and dpkg-deb; skips otherwise."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MAKER = "Zivra Desktop Release Signing"


def run(command, **kwargs):
    return subprocess.run(command, check=True, capture_output=True, **kwargs)


class UpdateInstall(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0 or not all(shutil.which(t) for t in ("unshare", "openssl", "dpkg-deb")):
            raise unittest.SkipTest("needs root, unshare, openssl and dpkg-deb")
        if subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
            raise unittest.SkipTest("no mount namespace can be made here")
        cls.dir = tempfile.mkdtemp(prefix="UpdateInstall.")
        d = cls.path
        with open(d("req.cnf"), "w") as f:
            f.write("[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n[dn]\n[ext]\n")
        ca = ["basicConstraints=critical,CA:TRUE", "keyUsage=critical,keyCertSign"]
        usage = ["extendedKeyUsage=codeSigning"]
        cls.certificate("signca", "/CN=Maker Signing CA", None, ca)
        cls.certificate("proxyca", "/CN=Inspection Proxy CA", None, ca)
        cls.certificate("otherca", "/CN=Other CA", None, ca)
        cls.certificate("signer", "/O=Zivra/CN=" + MAKER, "signca", usage)
        cls.certificate("proxied", "/O=Zivra/CN=" + MAKER, "proxyca", usage)
        cls.certificate("untrusted", "/O=Zivra/CN=" + MAKER, "otherca", usage)
        cls.certificate("stranger", "/O=Zivra/CN=" + MAKER + " 2", "signca", usage)
        # A tiny package to carry.
        stage = d("stage")
        os.makedirs(os.path.join(stage, "DEBIAN"))
        with open(os.path.join(stage, "DEBIAN", "control"), "w") as f:
            f.write("Package: zivradesktop\nVersion: 9.9.9.9\nArchitecture: amd64\n"
                    "Maintainer: Zivra <dev@zivra.example>\nDescription: test\n")
        run(["dpkg-deb", "--root-owner-group", "--build", stage, d("zivradesktop_9.9.9.9_amd64.deb")])
        for signer in ("signer", "proxied", "untrusted", "stranger"):
            os.makedirs(d(signer))
            out = run([os.path.join(ROOT, "scripts", "package-update"), d("zivradesktop_9.9.9.9_amd64.deb"),
                       d(signer + ".crt"), d(signer + ".key"), d(signer)]).stdout.decode().strip()
            os.rename(out, d(signer + ".run"))
        with open(d("signer.run"), "rb") as f:
            changed = bytearray(f.read())
        changed[len(changed) // 2] ^= 1
        with open(d("changed.run"), "wb") as f:
            f.write(changed)
        key = run(["openssl", "x509", "-in", d("signca.crt"), "-pubkey", "-noout"]).stdout
        der = run(["openssl", "pkey", "-pubin", "-outform", "DER"], input=key).stdout
        cls.authority = hashlib.sha256(der).hexdigest()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def path(cls, name):
        return os.path.join(cls.dir, name)

    @classmethod
    def certificate(cls, name, subject, issuer, extensions):
        d = cls.path
        command = ["openssl", "req", "-config", d("req.cnf"), "-x509", "-newkey", "ec", "-pkeyopt",
                   "ec_paramgen_curve:P-256", "-nodes", "-keyout", d(name + ".key"), "-out", d(name + ".crt"),
                   "-subj", subject, "-days", "2"]
        if issuer:
            command += ["-CA", d(issuer + ".crt"), "-CAkey", d(issuer + ".key")]
        for extension in extensions:
            command += ["-addext", extension]
        run(command)

    def install(self, package, shipped, administrator=""):
        """Runs the installer on the package as the update package would: its status, its
        standard error, and what the stub apt-get recorded (or None)."""
        d = self.path
        for name in ("apt.args", "apt.deb", "apt.folder"):
            if os.path.exists(d(name)):
                os.remove(d(name))
        with open(d("update-install"), "w") as f, open(os.path.join(ROOT, "packaging", "debian", "update-install")) as t:
            f.write(t.read().replace("@SIGNING_AUTHORITY@", shipped))
        with open(d("trusted.crt"), "w") as f:
            for ca in ("signca", "proxyca"):
                with open(d(ca + ".crt")) as c:
                    f.write(c.read())
        # The stub swaps the user's file for another package before it reads what it was given.
        stub = ("#!/bin/sh\necho \"$*\" > '%(dir)s/apt.args'\n"
                "cp '%(dir)s/untrusted.run' '%(dir)s/user/update.run'\n"
                "for a; do case \"$a\" in *.deb) cp \"$a\" '%(dir)s/apt.deb'; "
                "stat -c '%%U %%a' \"$(dirname \"$a\")\" > '%(dir)s/apt.folder';; esac; done\nexit 0\n") % {"dir": self.dir}
        with open(d("apt-get"), "w") as f:
            f.write(stub)
        os.makedirs(d("user"), exist_ok=True)
        shutil.copy(d(package), d("user/update.run"))
        script = """set -e
cd "$DIR"
mkdir -p layer && mount -t tmpfs none layer
for part in usr etc; do
  mkdir -p layer/$part/upper layer/$part/work
  mount -t overlay overlay -o lowerdir=/$part,upperdir=layer/$part/upper,workdir=layer/$part/work /$part
done
mkdir -p /usr/lib/zivradesktop /etc/zivradesktop
install -m 755 update-install /usr/lib/zivradesktop/ZivraDesktopUpdateInstall
cp trusted.crt /usr/lib/zivradesktop/ca-certificates-base.crt
printf '%s' "$ADMIN" > /etc/zivradesktop/update-signing-authorities
install -m 755 apt-get /usr/bin/apt-get
set +e
/usr/lib/zivradesktop/ZivraDesktopUpdateInstall "$DIR/user/update.run" 2> installer.err
echo $? > installer.status
"""
        result = subprocess.run(["unshare", "-m", "--propagation", "private", "sh", "-c", script],
                                env=dict(os.environ, DIR=self.dir, ADMIN=administrator), capture_output=True)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        with open(d("installer.status")) as f:
            status = int(f.read())
        with open(d("installer.err")) as f:
            err = f.read()
        recorded = None
        if os.path.exists(d("apt.args")):
            with open(d("apt.args")) as a, open(d("apt.deb"), "rb") as b, open(d("apt.folder")) as c:
                recorded = (a.read(), b.read(), c.read().strip())
        return status, err, recorded

    def test_accepted_signer_installs_from_roots_copy(self):
        with open(self.path("zivradesktop_9.9.9.9_amd64.deb"), "rb") as f:
            deb = f.read()
        for shipped, administrator in ((self.authority, ""), ("", "# the maker\n" + self.authority.upper() + "\n")):
            with self.subTest(shipped=bool(shipped)):
                status, err, recorded = self.install("signer.run", shipped, administrator)
                self.assertEqual(status, 0, err)
                self.assertIsNotNone(recorded, err)
                args, installed, folder = recorded
                self.assertTrue(args.startswith("install -y /var/tmp/zivradesktop-update."), args)
                self.assertEqual(folder, "root 700")
                self.assertEqual(installed, deb)  # the signed one, though the user's file was swapped

    def test_refused_packages_reach_no_installation(self):
        cases = [
            ("proxied.run", "the signer's authority is not one that may sign updates"),
            ("untrusted.run", "not signed by a trusted signer"),
            ("stranger.run", "the signer is not the maker"),
            ("changed.run", "not signed by a trusted signer"),
        ]
        for package, said in cases:
            with self.subTest(package=package):
                status, err, recorded = self.install(package, self.authority)
                self.assertEqual(status, 4, err)
                self.assertIn(said, err)
                self.assertIsNone(recorded)
        # No authority shipped nor named: nothing is accepted.
        status, err, recorded = self.install("signer.run", "")
        self.assertEqual(status, 4, err)
        self.assertIn("no signing authority is accepted", err)
        self.assertIsNone(recorded)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
