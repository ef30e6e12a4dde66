"""Tests of the schema reader's checks and of the generator's output shape (run by ctest)."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import emit  # noqa: E402
import schema  # noqa: E402

GOOD = """schema KemT
record KemTA
  element x/y uint ?
  unparsed
  anyAttribute
root a KemTA
"""


class SchemaTest(unittest.TestCase):
    def load(self, text, extra=None):
        d = tempfile.mkdtemp()
        for name, body in (extra or {}).items():
            with open(os.path.join(d, name), "w") as f:
                f.write(body)
        path = os.path.join(d, "KemT.schema")
        with open(path, "w") as f:
            f.write(text)
        return schema.load(path)

    def refused(self, text, message, extra=None):
        with self.assertRaises(schema.SchemaError) as e:
            self.load(text, extra)
        self.assertIn(message, str(e.exception))
        self.assertRegex(str(e.exception), r"\.schema:\d+: ")

    def test_a_good_schema_generates(self):
        s = self.load(GOOD)
        s.source_name = "KemT.schema"
        header, source = emit.emit_header(s), emit.emit_source(s)
        self.assertIn("KemTA* KemTAConstructDefault(KemTA* obj, KemAllocator* allocator);", header)
        self.assertIn("uint32_t x; // presence bit 0x1", header)
        self.assertIn('(compact ? "y" : "x")', source)
        self.assertEqual(s.header, os.path.basename(os.path.dirname(s.path)) + "/KemT.h")

    def test_errors_name_the_line(self):
        self.refused("schema KemT\nrecord A\n  element x Nope\n", "unknown type Nope")
        self.refused("schema KemT\nrecord A\n  unparsed\n  element x uint\n", "'unparsed' must be the last member")
        self.refused("schema KemT\nrecord A\n  element x uint\n  element x int\n", "member x declared twice")
        self.refused("schema KemT\nrecord A\n  element x uint %\n", "occurrence must be one of")
        self.refused("schema KemT\nrecord A\nrecord A\n", "type A declared twice")
        self.refused("schema KemT\n  element x uint\n", "indented line outside")
        self.refused("schema KemT\nunion U\n  element x uint ?\n", "cannot be optional")
        self.refused("schema KemT\nrecord A\n  attribute a raw optional\n", "must have a simple type")
        self.refused("schema KemT\nenum E numeric\n  \"a\"\n", "not a number")
        self.refused("schema KemT\nfrobnicate\n", "unknown or malformed directive")

    def test_a_group_stands_inline_and_is_checked(self):
        s = self.load("schema KemT\nrecord KemTG\n  element a uint\n  element b/bb string\n"
                      "record KemTR\n  element x uint\n  group g KemTG ?\n  element y uint ?\n")
        s.source_name = "KemT.schema"
        header, source = emit.emit_header(s), emit.emit_source(s)
        self.assertIn("KemTG g; // presence bit 0x1", header)
        self.assertIn("const KemTG* KemTRGetG(const KemTR* obj)", header)
        # Written without an element of its own, read through a choice over a sequence.
        self.assertIn('KemTGWriteXml(&obj->g, "", nullptr, nullptr, compact, output)', source)
        self.assertIn("KemTR_XsdGroup_g = {KemXsdKindChoice", source)
        self.assertIn("extern const KemXsdElement* const KemTG_XsdContentChildren[];", source)
        self.refused("schema KemT\nrecord G\n  element a uint\n  unparsed\nrecord R\n  group g G\n",
                     "a group needs a record of this schema with element members only")
        self.refused("schema KemT\nrecord G\n  element a uint\n  attribute z uint optional\nrecord R\n  group g G\n",
                     "a group needs a record")
        self.refused("schema KemT\nrecord G\n  element a uint\nrecord R\n  group g G *\n", "a group occurs once")

    def test_imports_resolve_and_cycles_are_refused(self):
        s = self.load("schema KemT\nimport B.schema\nrecord A extends KemB\n",
                      {"B.schema": "schema KemB\nrecord KemB\n  attribute f boolean optional\n"})
        self.assertEqual([a.name for a in s.types["A"].all_attributes()], ["f"])
        self.refused("schema KemT\nimport B.schema\n", "import cycle", {"B.schema": "schema KemB\nimport KemT.schema\n"})

    def test_a_type_containing_itself_is_refused(self):
        s = self.load("schema KemT\nrecord A\n  element b B\nrecord B\n  element a A\n")
        s.source_name = "KemT.schema"
        with self.assertRaises(SystemExit):
            emit.emit_header(s)


if __name__ == "__main__":
    unittest.main()
