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
        self.assertIn("uint32_t x; // optional: KemTA_PRESENT_x", header)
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
        self.assertIn("KemTG g; // optional: KemTR_PRESENT_g", header)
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

    def test_presence_bits_are_named_and_have_accessors(self):
        s = self.load("schema KemT\nrecord KemTB\n  attribute f boolean optional\n  attribute r uint required\n"
                      "record KemTD extends KemTB\n  element a uint\n  element n uint ?\n  element c string ?\n"
                      "  attribute g uint optional\n")
        s.source_name = "KemT.schema"
        header, source = emit.emit_header(s), emit.emit_source(s)
        # Bits follow the order of the optional members; required ones get none.
        self.assertIn("constexpr uint32_t KemTD_PRESENT_n = 0x1u;", header)
        self.assertIn("constexpr uint32_t KemTD_PRESENT_c = 0x2u;", header)
        self.assertIn("constexpr uint32_t KemTD_PRESENT_g = 0x1u;", header)
        self.assertIn("constexpr uint32_t KemTB_PRESENT_f = 0x1u;", header)
        self.assertNotIn("_PRESENT_a", header)
        self.assertNotIn("_PRESENT_r", header)
        self.assertIn("inline bool KemTDHasN(const KemTD* obj)", header)
        self.assertIn("inline void KemTDSetHasC(KemTD* obj, bool present)", header)
        # A base attribute is forwarded with its own record's bit.
        self.assertIn("return obj && (obj->base.attributePresence & KemTB_PRESENT_f) != 0;", header)
        # The generated code itself spells no bit.
        body = header.split("// ---- KemTB", 1)[1]
        self.assertNotRegex(body.replace(" = 0x1u;", "").replace(" = 0x2u;", ""), r"0x[0-9a-f]+u")
        self.assertNotRegex(source, r"[Pp]resence [|&]=? ?0x")
        self.assertIn("obj->elementPresence |= KemTD_PRESENT_c;", source)
        # A Has accessor may not collide with a member's own accessor.
        clash = self.load("schema KemT\nrecord A\n  element x uint ?\n  element hasX uint\n")
        clash.source_name = "KemT.schema"
        with self.assertRaisesRegex(SystemExit, "accessor names collide: ASetHasX"):
            emit.emit_header(clash)

    def test_a_root_entry_names_the_family_entry_points(self):
        s = self.load("schema KemT\nrecord KemTA\n  element x uint\nroot a KemTA entry KemTDoc\n")
        s.source_name = "KemT.schema"
        header, source = emit.emit_header(s), emit.emit_source(s)
        self.assertIn("const KemXsdElement* const* KemTDocGetSchemaRoot();", header)
        self.assertIn("KemTA* KemTDocParseBuffer(const char* text, uint32_t length, KemAllocator* allocator);", header)
        self.assertIn("KemTA* KemTDocParse(const char* text, KemAllocator* allocator);", header)
        self.assertIn("bool KemTDocWrite(const KemTA* document, bool withNamespace, bool compact, KemString* output);",
                      header)
        self.assertIn("return KemTAParseCStr(text, allocator);", source)
        # Without an entry name only the type-named entry points exist.
        plain = self.load(GOOD)
        plain.source_name = "KemT.schema"
        self.assertNotIn("GetSchemaRoot", emit.emit_header(plain))
        self.refused("schema KemT\nrecord A\nroot a A name X\n", "unknown or malformed directive")

    def test_imports_resolve_and_cycles_are_refused(self):
        s = self.load("schema KemT\nimport B.schema\nrecord A extends KemB\n",
                      {"B.schema": "schema KemB\nrecord KemB\n  attribute f boolean optional\n"})
        self.assertEqual([a.name for a in s.types["A"].all_attributes()], ["f"])
        self.refused("schema KemT\nimport B.schema\n", "import cycle", {"B.schema": "schema KemB\nimport KemT.schema\n"})

    def test_union_kinds_bounds_and_single_kept_element(self):
        s = self.load("schema KemT\nunion KemTU optional\n  element a uint tag=3\n  element b uint\n"
                      "  element c string tag=9\nrecord KemTR\n  element u KemTU\n  element n uint *4\n"
                      "  unparsed ?\n")
        s.source_name = "KemT.schema"
        header, source = emit.emit_header(s), emit.emit_source(s)
        self.assertIn("KEMTU_a = 3,", header)
        self.assertIn("KEMTU_b = 4,", header)
        self.assertIn("KEMTU_c = 9,", header)
        self.assertIn("KemString unparsed; // optional: KemTR_PRESENT_unparsed", header)
        self.assertIn('"n", 0, 4,', source)
        self.assertIn("KemTU_XsdChoiceContent = {KemXsdKindChoice, \"\", 0, 1,", source)
        self.assertIn('KemTUWriteXml(&obj->u, "u", nullptr, nullptr, compact, output)', source)
        self.refused("schema KemT\nunion U\n  element a uint tag=3\n  element b uint tag=3\n", "tag=N needs")
        self.refused("schema KemT\nunion U\n  element a uint tag=x\n", "tag=N needs")
        self.refused("schema KemT\nunion U\n  element a uint\nrecord R\n  element u U *\n", "cannot repeat")
        self.refused("schema KemT\nrecord R\n  element n uint *1\n", "occurrence must be")
        self.refused("schema KemT\nrecord R\n  unparsed +\n", "'unparsed' takes")
        renamed = self.load("schema KemT\nrecord A\n  element pin string ?\n  element hasPin boolean ? as=PinFlag\n")
        renamed.source_name = "KemT.schema"
        header = emit.emit_header(renamed)
        self.assertIn("uint8_t hasPin;", header)
        self.assertIn("void ASetPinFlag(A* obj, uint8_t value)", header)
        self.assertIn("inline bool AHasPin(const A* obj)", header)
        self.refused("schema KemT\nrecord A\n  element a uint as=1x\n", "'as=NAME' renames")
        unknown = self.load("schema KemT\nenums start unknown\nenum E\n  \"a\"\nrecord R\n  element e E\n")
        unknown.source_name = "KemT.schema"
        self.assertIn("obj->e = KEM_XSD_ENUM_INVALID;", emit.emit_source(unknown))
        plain = self.load("schema KemT\nenum E\n  \"a\"\nrecord R\n  element e E\n")
        plain.source_name = "KemT.schema"
        self.assertNotIn("obj->e = KEM_XSD_ENUM_INVALID;", emit.emit_source(plain))

    def test_a_type_containing_itself_is_refused(self):
        s = self.load("schema KemT\nrecord A\n  element b B\nrecord B\n  element a A\n")
        s.source_name = "KemT.schema"
        with self.assertRaises(SystemExit):
            emit.emit_header(s)


if __name__ == "__main__":
    unittest.main()
