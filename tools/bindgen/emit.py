"""Writes the C++ binding (one header, one source) of a schema model.

Per record: the struct, ConstructDefault / Construct / ConstructCStr / ConstructCopy /
Destruct / Assign / AssignElements, Get / Set (and CStr forms) per member and attribute,
WriteXml, its vector family with a vector writer, and its type descriptor. Per union: the
tagged union with its operations, writer, vector family and alternative descriptors. Per
enumeration: its facets, type descriptor and text conversions. Per document root: the
schema root and GetSchema / Parse / ParseCStr / Delete / WriteDocument.

Rule for enumerations (settled here, once, for every family): a text that matches none
of the literals is accepted by the reader and stored as KEM_XSD_ENUM_INVALID
(0xFFFFFFFF); <Enum>ToString gives "ERROR!" for it and the writers refuse to write it
(they return false), so an unknown literal is never sent on. An enumeration declared
"empty-unknown" is written as an empty element instead, for families whose peers expect
every read element back.
"""

from schema import Builtin, Enum, Record, Union, vector_element

CPP_KEYWORDS = set(
    """alignas alignof and and_eq asm auto bitand bitor bool break case catch char char16_t
    char32_t class compl const constexpr const_cast continue decltype default delete do double
    dynamic_cast else enum explicit export extern false float for friend goto if inline int long
    mutable namespace new noexcept not not_eq nullptr operator or or_eq private protected public
    register reinterpret_cast return short signed sizeof static static_assert static_cast struct
    switch template this thread_local throw true try typedef typeid typename union unsigned using
    virtual void volatile wchar_t while xor xor_eq""".split()
)

SCALARS = {"int32": "int32_t", "uint32": "uint32_t", "uint16": "uint16_t", "int64": "int64_t",
           "uint64": "uint64_t", "bool": "uint8_t"}
CONVERTERS = {"int32": "KemIntConvXml2C", "uint32": "KemUintConvXml2C", "uint16": "KemUint16ConvXml2C",
              "int64": "KemInt64ConvXml2C", "uint64": "KemUint64ConvXml2C", "bool": "KemBoolConvXml2C"}
ELEMENT_WRITERS = {"int32": "KemXsdWriteIntElement", "uint32": "KemXsdWriteUintElement",
                   "uint16": "KemXsdWriteUintElement", "int64": "KemXsdWriteInt64Element",
                   "uint64": "KemXsdWriteUint64Element", "bool": "KemXsdWriteBoolElement"}
ATTRIBUTE_WRITERS = {"int32": "KemXsdWriteIntAttribute", "uint32": "KemXsdWriteUintAttribute",
                     "uint16": "KemXsdWriteUintAttribute", "int64": "KemXsdWriteInt64Attribute",
                     "uint64": "KemXsdWriteUint64Attribute", "bool": "KemXsdWriteBoolAttribute"}
VECTOR_ELEMENT_TYPES = {"KemString": "KemString", "KemUint": "KemUint", "KemInt": "KemInt"}
VECTOR_WRITERS = {"string": "KemXsdWriteStringElementVector", "raw": "KemXsdWriteRawElementVector",
                  "uint32": "KemXsdWriteUintElementVector", "int32": "KemXsdWriteIntElementVector"}
UNBOUNDED = "KEM_XSD_UNBOUNDED"


def field(name):
    return name + "_" if name in CPP_KEYWORDS else name


def cap(name):
    return name[0].upper() + name[1:]


def quote(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


# ---- What each kind of value needs ----------------------------------------------------------


def is_scalar(t):
    return isinstance(t, Enum) or (isinstance(t, Builtin) and t.kind in SCALARS)


def is_string(t):
    return isinstance(t, Builtin) and t.kind in ("string", "raw")


def ctype(t):
    if isinstance(t, Builtin):
        if t.kind in SCALARS:
            return SCALARS[t.kind]
        return "KemDataBuffer" if t.kind == "base64" else "KemString"
    return t.name  # enums are typedefs of uint32_t


class Value:
    """One value of a member, alternative or item: single or a vector of type t."""

    def __init__(self, t, repeated=False):
        self.t = t
        self.repeated = repeated
        self.element = vector_element(t) if repeated else None

    @property
    def ctype(self):
        return "KemVector_" + self.element if self.repeated else ctype(self.t)

    @property
    def item_ctype(self):
        return VECTOR_ELEMENT_TYPES.get(self.element, self.element)

    @property
    def scalar(self):
        return not self.repeated and is_scalar(self.t)

    @property
    def string(self):
        return not self.repeated and is_string(self.t)

    def default(self, p, a):
        if self.repeated:
            return "KemVector_%sConstructDefault(%s, %s);" % (self.element, p, a)
        t = self.t
        if is_string(t):
            return "KemStringConstructDefault(%s, %s);" % (p, a)
        if isinstance(t, (Record, Union)):
            return "%sConstructDefault(%s, %s);" % (t.name, p, a)
        return ""  # numbers, booleans, enumerations and data buffers: zero

    def destroy(self, p):
        if self.repeated:
            return "KemVector_%sDestruct(%s);" % (self.element, p)
        t = self.t
        if is_string(t):
            return "KemStringDestruct(%s);" % p
        if isinstance(t, Builtin) and t.kind == "base64":
            return "KemDataBufferDestruct(%s);" % p
        if isinstance(t, (Record, Union)):
            return "%sDestruct(%s);" % (t.name, p)
        return ""

    def copy(self, dst, src, allocator=None):
        """A bool expression that copy-constructs *src into raw storage dst."""
        if self.repeated:
            return "KemVector_%sConstructCopy(%s, %s) != nullptr" % (self.element, dst, src)
        t = self.t
        if is_string(t):
            if allocator:
                return "KemStringConstructCStrLen(%s, KemStringGetCStr(%s), (%s)->length, %s) != nullptr" % (
                    dst, src, src, allocator)
            return "KemStringConstructCopy(%s, %s) != nullptr" % (dst, src)
        if isinstance(t, Builtin) and t.kind == "base64":
            return "KemDataBufferConstructCopy(%s, %s) != nullptr" % (dst, src)
        if isinstance(t, (Record, Union)):
            return "%sConstructCopy(%s, %s) != nullptr" % (t.name, dst, src)
        return "(*(%s) = *(%s), true)" % (dst, src)

    def create(self):
        if self.repeated:
            return "&KemXsdCreateVector<%s>" % self.item_ctype
        return Value(self.t).single_create()

    def destroy_cb(self):
        if self.repeated:
            return "&KemXsdDestroyVector<%s, &KemVector_%sDestruct>" % (self.item_ctype, self.element)
        return Value(self.t).single_destroy()

    def single_create(self):
        t = self.t
        if is_string(t):
            return "&KemXsdCreateRecord<KemString, &KemStringConstructDefault>"
        if isinstance(t, (Record, Union)):
            return "&KemXsdCreateRecord<%s, &%sConstructDefault>" % (t.name, t.name)
        return "&KemXsdCreatePlain<%s>" % ctype(t)

    def single_destroy(self):
        t = self.t
        if is_string(t):
            return "&KemXsdDestroyRecord<KemString, &KemStringDestruct>"
        if isinstance(t, Builtin) and t.kind == "base64":
            return "&KemXsdDestroyRecord<KemDataBuffer, &KemDataBufferDestruct>"
        if isinstance(t, (Record, Union)):
            return "&KemXsdDestroyRecord<%s, &%sDestruct>" % (t.name, t.name)
        return "&KemXsdDestroyPlain<%s>" % ctype(t)

    def xsd_type(self):
        t = self.t
        if isinstance(t, Builtin):
            return "&" + t.xsd_type
        if isinstance(t, (Enum, Record, Union)):
            return "&%s_XsdType" % t.name
        return "nullptr"

    def write(self, p, name):
        """A bool expression writing the value at p as element(s) named by the expression name."""
        args = "nullptr, nullptr, compact, output"
        t = self.t
        if self.repeated:
            if isinstance(t, Builtin):
                n = '""' if t.kind == "raw" else name
                return "%s(%s, %s, %s)" % (VECTOR_WRITERS[t.kind], p, n, args)
            # A repeated choice: each alternative stands alone, without an element around it.
            n = '""' if isinstance(t, Union) else name
            return "KemVector_%sWriteXml(%s, %s, %s)" % (self.element, p, n, args)
        if isinstance(t, Builtin):
            if t.kind == "string":
                return "KemXsdWriteStringElement(%s, %s, %s)" % (p, name, args)
            if t.kind == "raw":
                return 'KemXsdWriteRawElement(%s, "", %s)' % (p, args)
            if t.kind == "base64":
                return "KemXsdWriteDataBufferElement(%s, %s, %s)" % (p, name, args)
            return "%s(%s, %s, %s)" % (ELEMENT_WRITERS[t.kind], deref(p), name, args)
        if isinstance(t, Enum):
            literal = "KemXsdEnumToText(&%s_XsdFacets, %s)" % (t.name, deref(p))
            if t.empty_unknown:
                literal = "KemXsdEnumTextOrEmpty(%s)" % literal
            return "KemXsdWriteEnumElement(%s, %s, %s)" % (literal, name, args)
        if isinstance(t, Union):
            return '%sWriteXml(%s, "", %s)' % (t.name, p, args)
        return "%sWriteXml(%s, %s, %s)" % (t.name, p, name, args)


def deref(p):
    """The value at pointer expression p ("&x" gives "x")."""
    return p[1:] if p.startswith("&") else "*(%s)" % p


def attribute_write(a, p, declared):
    t = a.type
    if a.catch_all:
        return "KemXsdWriteUnparsedAttributes(%s, %s, output)" % (p, declared)
    if isinstance(t, Enum):
        return "KemXsdWriteEnumAttribute(%s, KemXsdEnumToText(&%s_XsdFacets, %s), output)" % (
            quote(a.name), t.name, deref(p))
    if t.kind == "string":
        return "KemXsdWriteStringAttribute(%s, %s, output)" % (quote(a.name), p)
    return "%s(%s, %s, output)" % (ATTRIBUTE_WRITERS[t.kind], quote(a.name), deref(p))


def path_to(record, owner):
    """Member-access prefix from a record to the (base) record that owns a field."""
    prefix = ""
    r = record
    while r is not owner:
        prefix += "base."
        r = r.base
    return prefix


# ---- Output helpers ----------------------------------------------------------------------------


class Out:
    def __init__(self):
        self.lines = []

    def __call__(self, text=""):
        self.lines.extend(text.split("\n") if text else [""])

    def text(self):
        out = []
        for line in self.lines:
            if line == "" and out and out[-1] == "":
                continue
            out.append(line.rstrip())
        return "\n".join(out).strip("\n") + "\n"


def ordered_types(schema):
    """Own records and unions with every type a definition needs before it."""
    done, order, visiting = set(), [], set()

    def deps(t):
        values = []
        if isinstance(t, Record):
            if t.base:
                values.append(t.base)
            values += [m.type for m in t.members]
        else:
            values += [a.type for a in t.alternatives]
        return [v for v in values if isinstance(v, (Record, Union)) and v.schema is schema]

    def visit(t):
        if t.name in done:
            return
        if t.name in visiting:
            raise SystemExit("%s: %s contains itself" % (schema.path, t.name))
        visiting.add(t.name)
        for d in deps(t):
            visit(d)
        visiting.discard(t.name)
        done.add(t.name)
        order.append(t)

    for t in schema.types.values():
        if isinstance(t, (Record, Union)):
            visit(t)
    return order


def namespace(schema):
    return "kem_bind_" + schema.name


# ---- Header ------------------------------------------------------------------------------------

OPS_COMMENT = """// Operations of every record T below (see tools/bindgen/README.md):
//   TConstructDefault(obj, allocator) -> obj   every member empty and absent; never fails
//   TConstruct(obj, required members..., allocator) -> obj or null (nothing left to release)
//   TConstructCStr(...)                        the same with required strings as C texts
//   TConstructCopy(dst, src) -> dst or null    deep copy; null leaves dst empty
//   TDestruct(obj)                             releases every member; presence words 0
//   TAssign(dst, src) -> dst or null           deep copy over dst; null leaves dst unchanged
//   TAssignElements(dst, src) -> dst or null   the same for the elements, attributes kept
//   TGetM(obj) -> const member or null         null for a null record or an absent member
//   TGetMCStr(obj) -> text or null             string members
//   TSetM(obj, value) -> stored member or null copies the value and marks it present;
//                                              null (member unchanged) when the copy fails
//   TSetMCStr(obj, text) -> stored text or null
//   THasM(obj) -> bool, TSetHasM(obj, present) optional members and attributes: whether
//                                              M is present, by the named bit T_PRESENT_M
//   TWriteXml(obj, name, prefix, ns, compact, output) -> bool
//                                              appends the element (nothing on failure);
//                                              an empty name writes the content only
//   KemVector_T...: the vector family of Os/KemVector.h, and KemVector_TWriteXml.
// A union U holds one alternative A (kind 0: none) with UConstructA, UConstructDefault,
// UConstructCopy, UDestruct, UAssign, UGetKind, UGetA, USetA, UKindToString and
// UWriteXml, which writes the alternative under its own element name."""


def emit_header(schema):
    o = Out()
    o("// Generated by tools/bindgen from %s. Do not edit: change the schema file or the" %
      schema.source_name)
    o("// generator instead.")
    o("#pragma once")
    o()
    o("#include <cstdint>")
    o()
    o('#include "Os/KemStringContainers.h"')
    o('#include "Os/KemVector.h"')
    o('#include "Xml/KemXsd.h"')
    o('#include "Xml/KemXsdWriter.h"')
    for imported in schema.imports:
        o('#include "%s"' % imported.header)
    o()
    o(OPS_COMMENT)
    o()
    if schema.namespace:
        o("#define %s_XSD_PREFIX %s" % (schema.name.upper(), quote(schema.prefix)))
        o("#define %s_XSD_NAMESPACE %s" % (schema.name.upper(), quote(schema.namespace)))
        o()
    for t in schema.types.values():
        if isinstance(t, Enum):
            emit_enum_header(o, t)
    records = [t for t in schema.types.values() if isinstance(t, (Record, Union))]
    for t in records:
        o("struct %s;" % t.name)
    o()
    for t in ordered_types(schema):
        if isinstance(t, Record):
            emit_record_header(o, t)
        else:
            emit_union_header(o, t)
    for r in schema.roots:
        emit_root_header(o, schema, r)
    return o.text()


def emit_enum_header(o, e):
    o("// Enumeration %s: %s." % (e.name, ", ".join(quote(l) for l in e.literals)))
    o("typedef uint32_t %s;" % e.name)
    if not e.numeric:
        o("enum : uint32_t")
        o("{")
        for i, literal in enumerate(e.literals):
            o("    %s_%s = %d," % (e.name.upper(), "".join(c if c.isalnum() else "_" for c in literal), i))
        o("};")
    o("extern const KemXsdEnumFacets %s_XsdFacets;" % e.name)
    o("extern const KemXsdType %s_XsdType;" % e.name)
    o("// The literal of value, or \"ERROR!\" for a value outside the enumeration.")
    o("const char* %sToString(uint32_t value);" % e.name)
    o("// The value of the literal equal to text, or KEM_XSD_ENUM_INVALID.")
    o("uint32_t %sFromString(const char* text);" % e.name)
    o()


def constructor_params(r, cstr):
    """(declaration, [(record path, member or attribute, parameter names)]) of Construct."""
    params, assigns = [], []

    def walk(rec, prefix):
        if rec.base:
            walk(rec.base, prefix + "base.")
        for m in rec.members:
            if m.optional or m.kind == "unparsed":
                continue
            v = Value(m.type, m.repeated)
            if m.repeated:
                params.append("const %s* %s, uint32_t %sCount" % (v.item_ctype, m.name, m.name))
                assigns.append((prefix, m, v, (m.name, m.name + "Count")))
            else:
                if v.scalar:
                    params.append("%s %s" % (v.ctype, m.name))
                elif v.string and cstr:
                    params.append("const char* %s" % m.name)
                else:
                    params.append("const %s* %s" % (v.ctype, m.name))
                assigns.append((prefix, m, v, (m.name,)))
        for a in rec.attributes:
            if a.use != "required":
                continue
            v = Value(a.type)
            if v.scalar:
                params.append("%s %s" % (v.ctype, a.name))
            elif cstr:
                params.append("const char* %s" % a.name)
            else:
                params.append("const KemString* %s" % a.name)
            assigns.append((prefix, a, v, (a.name,)))

    walk(r, "")
    return params, assigns


def has_required_string(r):
    _, assigns = constructor_params(r, False)
    return any(v.string for _, _, v, _ in assigns)


def emit_record_header(o, r):
    n = r.name
    o("// ---- %s %s" % (n, "-" * max(4, 80 - len(n) - 9)))
    o()
    emit_presence_constants(o, r)
    o("struct %s" % n)
    o("{")
    if r.base:
        o("    %s base;" % r.base.name)
    for m in r.members:
        v = Value(m.type, m.repeated)
        note = "" if m.bit is None else " // optional: %s" % presence_bit(r, m)
        o("    %s %s;%s" % (v.ctype, field(m.name), note))
    if r.has_element_presence:
        o("    uint32_t elementPresence;")
    for a in r.attributes:
        note = "" if a.bit is None else " // optional: %s" % presence_bit(r, a)
        o("    %s %s;%s" % (Value(a.type).ctype, field(a.name), note))
    if r.has_attribute_presence:
        o("    uint32_t attributePresence;")
    o("    KemAllocator* allocator;")
    o("};")
    o()
    emit_presence_accessors(o, r)
    o("%s* %sConstructDefault(%s* obj, KemAllocator* allocator);" % (n, n, n))
    params, _ = constructor_params(r, False)
    o("%s* %sConstruct(%s);" % (n, n, ", ".join(["%s* obj" % n] + params + ["KemAllocator* allocator"])))
    if has_required_string(r):
        params, _ = constructor_params(r, True)
        o("%s* %sConstructCStr(%s);" % (n, n, ", ".join(["%s* obj" % n] + params + ["KemAllocator* allocator"])))
    o("%s* %sConstructCopy(%s* dst, const %s* src);" % (n, n, n, n))
    o("void %sDestruct(%s* obj);" % (n, n))
    o("%s* %sAssign(%s* dst, const %s* src);" % (n, n, n, n))
    o("%s* %sAssignElements(%s* dst, const %s* src);" % (n, n, n, n))
    for decl in accessor_decls(r):
        o(decl + ";")
    o("bool %sWriteXml(const %s* obj, const char* name, const char* prefix, const char* ns, uint8_t compact,"
      " KemString* output);" % (n, n))
    o("// For generated readers: move the elements of src into dst, keeping dst's attributes;")
    o("// exchange the attribute parts of two records.")
    o("void %sXsdMoveElements(%s* dst, %s* src);" % (n, n, n))
    o("void %sXsdSwapAttributes(%s* a, %s* b);" % (n, n, n))
    o("extern const KemXsdType %s_XsdType;" % n)
    emit_vector_header(o, n, r.schema)


def presence_bit(owner, m):
    """Name of the constant holding the presence bit of an optional member or attribute."""
    return "%s_PRESENT_%s" % (owner.name, m.name)


def presence_fields(r):
    """(name, presence word path, bit constant) of every optional member and attribute
    a record gives Has accessors for: its own, and the base attributes it forwards."""
    out = []
    for kind, name, _, m in accessors(r):
        if kind == "member" and m.bit:
            out.append((name, "elementPresence", presence_bit(r, m)))
        elif kind == "attribute" and m.bit:
            out.append((name, path_to(r, m.owner) + "attributePresence", presence_bit(m.owner, m)))
    return out


def emit_presence_constants(o, r):
    members = [m for m in r.members if m.bit]
    attributes = [a for a in r.attributes if a.bit]
    if not members and not attributes:
        return
    # Named so that hand-written code never spells a bit: adding a member to the schema
    # renumbers the bits, not the names.
    for word, fields in (("elementPresence", members), ("attributePresence", attributes)):
        if fields:
            o("// Bits of %s::%s." % (r.name, word))
            for m in fields:
                o("constexpr uint32_t %s = 0x%xu;" % (presence_bit(r, m), m.bit))
    o()


def emit_presence_accessors(o, r):
    n = r.name
    fields = presence_fields(r)
    if not fields:
        return
    o("// THasM(obj): whether the optional M is present (false for a null record).")
    o("// TSetHasM(obj, present): marks M present or absent; the value stays held (Destruct")
    o("// releases it) but an absent member is neither returned nor written.")
    for name, word, bit in fields:
        M = cap(name)
        o("inline bool %sHas%s(const %s* obj)" % (n, M, n))
        o("{")
        o("    return obj && (obj->%s & %s) != 0;" % (word, bit))
        o("}")
        o("inline void %sSetHas%s(%s* obj, bool present)" % (n, M, n))
        o("{")
        o("    if (!obj)")
        o("        return;")
        o("    if (present)")
        o("        obj->%s |= %s;" % (word, bit))
        o("    else")
        o("        obj->%s &= ~%s;" % (word, bit))
        o("}")
    o()


def emit_vector_header(o, n, schema):
    o("typedef KemElementOps<%s, &%sConstructCopy, &%sDestruct, &%sAssign, &KemXsdBytesEqual<%s>," % (n, n, n, n, n))
    o("                      &KemXsdBytesLess<%s>>" % n)
    o("    %s_XsdElementOps;" % n)
    # Declared only: the operations are compiled once, in the family's vector source.
    o("KEM_VECTOR_DECLARE(%s, %s, %s_XsdElementOps);" % (n, n, n))
    o("bool KemVector_%sWriteXml(const KemVector_%s* vector, const char* name, const char* prefix, const char* ns,"
      " uint8_t compact, KemString* output);" % (n, n))
    o()


def accessor_decls(r):
    """Declarations of the Get/Set functions of a record (without ';')."""
    decls = []
    n = r.name
    for kind, name, v, m in accessors(r):
        M = cap(name)
        if kind == "base":
            decls.append("const %s* %sGet%s(const %s* obj)" % (v, n, M, n))
            decls.append("const %s* %sSet%s(%s* obj, const %s* value)" % (v, n, M, n, v))
            decls.append("const %s* %sSet%sElements(%s* obj, const %s* value)" % (v, n, M, n, v))
            continue
        if kind == "alternative":
            u, alt = m
            av = Value(alt.type, alt.repeated)
            if alt.kind == "unparsed":
                decls.append("const char* %sGetUnparsedCStr(const %s* obj)" % (n, n))
                decls.append("const char* %sSetUnparsedCStr(%s* obj, const char* text)" % (n, n))
            else:
                decls.append("const %s* %sGet%s(const %s* obj)" % (av.ctype, n, M, n))
                decls.append("const %s* %sSet%s(%s* obj, const %s* value)" % (av.ctype, n, M, n, av.ctype))
            continue
        decls.append("const %s* %sGet%s(const %s* obj)" % (v.ctype, n, M, n))
        if v.scalar:
            decls.append("void %sSet%s(%s* obj, %s value)" % (n, M, n, v.ctype))
        else:
            decls.append("const %s* %sSet%s(%s* obj, const %s* value)" % (v.ctype, n, M, n, v.ctype))
        if v.string:
            decls.append("const char* %sGet%sCStr(const %s* obj)" % (n, M, n))
            decls.append("const char* %sSet%sCStr(%s* obj, const char* text)" % (n, M, n))
    names = [d.split("(")[0].split()[-1] for d in decls]
    for name, _, _ in presence_fields(r):
        names += ["%sHas%s" % (n, cap(name)), "%sSetHas%s" % (n, cap(name))]
    dup = {x for x in names if names.count(x) > 1}
    if dup:
        raise SystemExit("%s:%d: %s: accessor names collide: %s" % (r.schema.path, r.line, n, ", ".join(sorted(dup))))
    return decls


def accessors(r):
    """(kind, name, value, extra) for each accessor group of a record: the base part,
    base attributes forwarded, members, forwarded alternatives, own attributes."""
    out = []
    if r.base:
        out.append(("base", r.base.short_name(), r.base.name, None))
        for a in r.base.all_attributes():
            if not a.catch_all and not any(x.name == a.name for x in r.attributes):
                out.append(("attribute", a.name, Value(a.type), a))
    for m in r.members:
        out.append(("member", m.accessor or m.name, Value(m.type, m.repeated), m))
        if m.kind == "choice" and m.forward:
            for alt in m.type.alternatives:
                out.append(("alternative", alt.name, None, (m, alt)))
    for a in r.attributes:
        out.append(("attribute", a.name, Value(a.type), a))
    return out


def emit_union_header(o, u):
    n = u.name
    o("// ---- %s (union) %s" % (n, "-" * max(4, 80 - len(n) - 17)))
    o()
    o("enum : uint32_t")
    o("{")
    for alt in u.alternatives:
        o("    %s = %d," % (u.constant(alt), alt.tag))
    o("};")
    o()
    o("struct %s" % n)
    o("{")
    o("    uint32_t kind; // 0: no alternative")
    o("    union")
    o("    {")
    for alt in u.alternatives:
        o("        %s %s;" % (Value(alt.type, alt.repeated).ctype, field(alt.name)))
    o("    } value;")
    o("    KemAllocator* allocator;")
    o("};")
    o()
    for alt in u.alternatives:
        v = Value(alt.type, alt.repeated)
        A = cap(alt.name)
        o("%s* %sConstruct%s(%s* obj, const %s* value, KemAllocator* allocator);" % (n, n, A, n, v.ctype))
        if v.string:
            o("%s* %sConstruct%sCStr(%s* obj, const char* text, KemAllocator* allocator);" % (n, n, A, n))
    o("%s* %sConstructDefault(%s* obj, KemAllocator* allocator);" % (n, n, n))
    o("void %sDestruct(%s* obj);" % (n, n))
    o("%s* %sConstructCopy(%s* dst, const %s* src);" % (n, n, n, n))
    o("%s* %sAssign(%s* dst, const %s* src);" % (n, n, n, n))
    o("uint32_t %sGetKind(const %s* obj);" % (n, n))
    for alt in u.alternatives:
        v = Value(alt.type, alt.repeated)
        A = cap(alt.name)
        o("const %s* %sGet%s(const %s* obj);" % (v.ctype, n, A, n))
        o("const %s* %sSet%s(%s* obj, const %s* value);" % (v.ctype, n, A, n, v.ctype))
        if v.string:
            o("const char* %sGet%sCStr(const %s* obj);" % (n, A, n))
            o("const char* %sSet%sCStr(%s* obj, const char* text);" % (n, A, n))
    o("// The kind's constant name; \"Unknown enum\" for 0 and any other value.")
    o("const char* %sKindToString(uint32_t kind);" % n)
    o("bool %sWriteXml(const %s* obj, const char* name, const char* prefix, const char* ns, uint8_t compact,"
      " KemString* output);" % (n, n))
    o("extern const KemXsdElement* const %s_XsdAlternatives[%d];" % (n, len(u.alternatives)))
    o("// The type of an element whose content is this choice.")
    o("extern const KemXsdType %s_XsdType;" % n)
    emit_vector_header(o, n, u.schema)


def root_names(r):
    return r.type.name


def emit_root_header(o, schema, root):
    n = root.type.name
    o("// ---- Document <%s> %s" % (root.element, "-" * max(4, 80 - len(root.element) - 17)))
    o()
    o("// The schema root of the document, for KemXsdParser.")
    o("const KemXsdElement* const* %sGetSchema();" % n)
    o("// The document read from text into a record allocated on allocator, or null (null text or")
    o("// allocator, or a text that is not such a document). Release it with %sDelete." % n)
    o("%s* %sParse(const char* text, uint32_t length, KemAllocator* allocator);" % (n, n))
    o("%s* %sParseCStr(const char* text, KemAllocator* allocator);" % (n, n))
    o("// Destroys a parsed document and frees it through the allocator stored in it.")
    o("void %sDelete(%s* document);" % (n, n))
    o("// Appends the document element <%s>, with the schema's prefix and namespace when" % root.element)
    o("// withNamespace is set; short names when compact is set.")
    o("bool %sWriteDocument(const %s* document, bool withNamespace, bool compact, KemString* output);" % (n, n))
    o()
    if root.entry:
        e = root.entry
        o("// The same entry points under the family's own name.")
        o("const KemXsdElement* const* %sGetSchemaRoot();" % e)
        o("%s* %sParseBuffer(const char* text, uint32_t length, KemAllocator* allocator);" % (n, e))
        o("%s* %sParse(const char* text, KemAllocator* allocator);" % (n, e))
        o("bool %sWrite(const %s* document, bool withNamespace, bool compact, KemString* output);" % (e, n))
        o()


# ---- Source ------------------------------------------------------------------------------------


def emit_source(schema):
    o = Out()
    ns = namespace(schema)
    o("// Generated by tools/bindgen from %s. Do not edit." % schema.source_name)
    o('#include "%s"' % schema.header)
    o()
    o("#include <cstring>")
    o()
    o('#include "Xml/KemXsdParser.h"')
    o()
    # Forward declarations of every descriptor, so tables may refer to each other freely.
    grouped = {m.type.name for t in schema.types.values() if isinstance(t, Record)
               for m in t.members if m.kind == "group"}
    o("namespace %s" % ns)
    o("{")
    for t in schema.types.values():
        if isinstance(t, Record):
            if t.base:
                o("extern const KemXsdElement %s_XsdExtension;" % t.name)
            if t.elements:
                o("extern const KemXsdElement %s_XsdContent;" % t.name)
            if t.name in grouped:
                o("extern const KemXsdElement* const %s_XsdContentChildren[];" % t.name)
            o("extern const char* const %s_XsdDeclared[];" % t.name)
        elif isinstance(t, Union):
            for alt in t.alternatives:
                o("extern const KemXsdElement %s_XsdAlt_%s;" % (t.name, alt.name))
    o("} // namespace %s" % ns)
    o()
    o("using namespace %s;" % ns)
    o()
    for t in schema.types.values():
        if isinstance(t, Enum):
            emit_enum_source(o, t)
    for t in ordered_types(schema):
        if isinstance(t, Record):
            emit_record_source(o, t)
        else:
            emit_union_source(o, t)
    o("namespace %s" % ns)
    o("{")
    o()
    for t in schema.types.values():
        if isinstance(t, Record):
            emit_record_tables(o, t)
        elif isinstance(t, Union):
            emit_union_tables(o, t)
    for r in schema.roots:
        o("const KemXsdElement %s_XsdRoot = {KemXsdKindElement, %s, 1, 1, %d, KemXsdKeepRawNone, &%s_XsdType, "
          "nullptr, nullptr, 0, nullptr, &KemXsdCreateRecord<%s, &%sConstructDefault>, nullptr, nullptr, "
          "&KemXsdDestroyRecord<%s, &%sDestruct>, nullptr, nullptr};" % (
              r.element, quote(r.element), r.line, r.type.name, r.type.name, r.type.name, r.type.name, r.type.name))
        o("const KemXsdElement* const %s_XsdSchema[] = {&%s_XsdRoot, nullptr};" % (r.element, r.element))
        o()
    o("} // namespace %s" % ns)
    o()
    for r in schema.roots:
        emit_root_source(o, schema, r)
    return o.text()


def emit_vector_source(schema):
    """The operations of every vector family of the schema's records and unions: one source of
    their own, so that the build may compile them with options of their own."""
    o = Out()
    o("// Generated by tools/bindgen from %s. Do not edit." % schema.source_name)
    o("// The operations of the vector families the header declares.")
    o('#include "%s"' % schema.header)
    o()
    for t in ordered_types(schema):
        o("KEM_VECTOR_IMPLEMENT_IN(%s, %s, %s);" % (t.name, t.name, quote(schema.name)))
    return o.text()


def emit_enum_source(o, e):
    n = e.name
    o("static const char* const %s_XsdLiterals[] = {%s};" % (n, ", ".join(quote(l) for l in e.literals)))
    if e.numeric:
        o("static const uint32_t %s_XsdValues[] = {%s};" % (n, ", ".join("%su" % int(l) for l in e.literals)))
    o("const KemXsdEnumFacets %s_XsdFacets = {%d, %s_XsdLiterals, %s};" % (
        n, len(e.literals), n, ("%s_XsdValues" % n) if e.numeric else "nullptr"))
    o("static bool %s_XsdConvert(void* value, const KemString* text)" % n)
    o("{")
    o("    *static_cast<uint32_t*>(value) = KemXsdEnumFromText(&%s_XsdFacets, KemStringGetCStr(text), text->length);" % n)
    o("    return true;")
    o("}")
    o('static const KemXsdSimpleTypeOps %s_XsdOps = {"enumeration", &KemXsdEnumValidate, &%s_XsdConvert, nullptr};'
      % (n, n))
    o("const KemXsdType %s_XsdType = {%s, nullptr, nullptr, nullptr, 0, nullptr, &%s_XsdFacets, &%s_XsdType, "
      "&%s_XsdOps, nullptr};" % (n, quote(n), n, n, n))
    o()
    o("const char* %sToString(uint32_t value)" % n)
    o("{")
    o("    const char* literal = KemXsdEnumToText(&%s_XsdFacets, value);" % n)
    o('    return literal ? literal : "ERROR!";')
    o("}")
    o()
    o("uint32_t %sFromString(const char* text)" % n)
    o("{")
    o("    return text ? KemXsdEnumFromText(&%s_XsdFacets, text, (uint32_t)strlen(text)) : KEM_XSD_ENUM_INVALID;" % n)
    o("}")
    o()


def presence_test(word, bit):
    return "(obj->%s & %s)" % (word, bit)


def emit_record_source(o, r):
    n = r.name
    members = [(m, Value(m.type, m.repeated)) for m in r.members]
    attributes = [(a, Value(a.type)) for a in r.attributes]
    o("// ---- %s" % n)
    o()
    # ConstructDefault: every member constructed empty, so that every member is always
    # valid to destroy, copy and write whatever its presence bit says.
    o("%s* %sConstructDefault(%s* obj, KemAllocator* allocator)" % (n, n, n))
    o("{")
    o("    memset((void*)obj, 0, sizeof(*obj));")
    if r.base:
        o("    %sConstructDefault(&obj->base, allocator);" % r.base.name)
    for m, v in members:
        d = v.default("&obj->%s" % field(m.name), "allocator")
        if d:
            o("    " + d)
        if r.schema.enums_start_unknown and isinstance(m.type, Enum) and not m.repeated:
            o("    obj->%s = KEM_XSD_ENUM_INVALID;" % field(m.name))
    for a, v in attributes:
        d = v.default("&obj->%s" % field(a.name), "allocator")
        if d:
            o("    " + d)
    o("    obj->allocator = allocator;")
    o("    return obj;")
    o("}")
    o()
    emit_constructors(o, r)
    # Destruct.
    o("void %sDestruct(%s* obj)" % (n, n))
    o("{")
    o("    KemAllocator* allocator = obj->allocator;")
    if r.base:
        o("    %sDestruct(&obj->base);" % r.base.name)
    for m, v in members + attributes:
        d = v.destroy("&obj->%s" % field(m.name))
        if d:
            o("    " + d)
    o("    memset((void*)obj, 0, sizeof(*obj));")
    o("    obj->allocator = allocator;")
    o("}")
    o()
    # ConstructCopy.
    o("%s* %sConstructCopy(%s* dst, const %s* src)" % (n, n, n, n))
    o("{")
    o("    memset((void*)dst, 0, sizeof(*dst));")
    parts = []
    if r.base:
        parts.append("%sConstructCopy(&dst->base, &src->base) != nullptr" % r.base.name)
    for m, v in members + attributes:
        parts.append(v.copy("&dst->%s" % field(m.name), "&src->%s" % field(m.name)))
    if parts:
        o("    const bool ok = " + "\n        && ".join(parts) + ";")
        o("    if (!ok)")
        o("    {")
        o("        %sDestruct(dst);" % n)
        o("        dst->allocator = nullptr;")
        o("        return nullptr;")
        o("    }")
    if r.has_element_presence:
        o("    dst->elementPresence = src->elementPresence;")
    if r.has_attribute_presence:
        o("    dst->attributePresence = src->attributePresence;")
    o("    dst->allocator = src->allocator;")
    o("    return dst;")
    o("}")
    o()
    # Assign and AssignElements: copy, then exchange; dst keeps its allocator.
    o("%s* %sAssign(%s* dst, const %s* src)" % (n, n, n, n))
    o("{")
    o("    if (dst == src)")
    o("        return dst;")
    o("    %s copy;" % n)
    o("    if (!%sConstructCopy(&copy, src))" % n)
    o("        return nullptr;")
    o("    KemAllocator* allocator = dst->allocator ? dst->allocator : copy.allocator;")
    o("    %sDestruct(dst);" % n)
    o("    memcpy((void*)dst, (const void*)&copy, sizeof(copy));")
    o("    dst->allocator = allocator;")
    o("    return dst;")
    o("}")
    o()
    o("%s* %sAssignElements(%s* dst, const %s* src)" % (n, n, n, n))
    o("{")
    o("    if (dst == src)")
    o("        return dst;")
    o("    %s copy;" % n)
    o("    if (!%sConstructCopy(&copy, src))" % n)
    o("        return nullptr;")
    o("    %sXsdSwapAttributes(dst, &copy);" % n)
    o("    KemAllocator* allocator = dst->allocator ? dst->allocator : copy.allocator;")
    o("    %sDestruct(dst);" % n)
    o("    memcpy((void*)dst, (const void*)&copy, sizeof(copy));")
    o("    dst->allocator = allocator;")
    o("    return dst;")
    o("}")
    o()
    o("void %sXsdSwapAttributes(%s* a, %s* b)" % (n, n, n))
    o("{")
    if r.base:
        o("    %sXsdSwapAttributes(&a->base, &b->base);" % r.base.name)
    for a, _ in attributes:
        o("    KemXsdSwap(&a->%s, &b->%s);" % (field(a.name), field(a.name)))
    if r.has_attribute_presence:
        o("    KemXsdSwap(&a->attributePresence, &b->attributePresence);")
    if not r.base and not attributes:
        o("    (void)a, (void)b;")
    o("}")
    o()
    o("void %sXsdMoveElements(%s* dst, %s* src)" % (n, n, n))
    o("{")
    o("    KemAllocator* allocator = dst->allocator;")
    o("    %sXsdSwapAttributes(dst, src);" % n)
    o("    %sDestruct(dst);" % n)
    o("    KemXsdMove(dst, src);")
    o("    dst->allocator = allocator;")
    o("}")
    o()
    emit_accessors(o, r)
    emit_record_writer(o, r)
    emit_vector_writer(o, n)


def emit_constructors(o, r):
    n = r.name
    for cstr in ([False, True] if has_required_string(r) else [False]):
        params, assigns = constructor_params(r, cstr)
        name = "ConstructCStr" if cstr else "Construct"
        o("%s* %s%s(%s)" % (n, n, name, ", ".join(["%s* obj" % n] + params + ["KemAllocator* allocator"])))
        o("{")
        for prefix, m, v, names in assigns:
            if len(names) == 2:
                o("    if (!%s || %s == 0)" % names)
                o("        return nullptr;")
        o("    %sConstructDefault(obj, allocator);" % n)
        o("    bool ok = true;")
        for prefix, m, v, names in assigns:
            dst = "&obj->%s%s" % (prefix, field(m.name))
            if len(names) == 2:
                o("    for (uint32_t i = 0; ok && i < %s; ++i)" % names[1])
                o("        ok = KemVector_%sPushBack(%s, &%s[i]);" % (v.element, dst, names[0]))
            elif v.scalar:
                o("    *(%s) = %s;" % (dst, names[0]))
            elif v.string and cstr:
                o("    KemStringDestruct(%s);" % dst)
                o("    ok = ok && %s && KemStringConstructCStr(%s, %s, allocator) != nullptr;" % (names[0], dst, names[0]))
            else:
                o("    %s" % v.destroy(dst))
                o("    ok = ok && %s && %s;" % (names[0], v.copy(dst, names[0], "allocator" if v.string else None)))
        o("    if (!ok)")
        o("    {")
        o("        %sDestruct(obj);" % n)
        o("        return nullptr;")
        o("    }")
        o("    return obj;")
        o("}")
        o()


def emit_accessors(o, r):
    n = r.name
    for kind, name, v, m in accessors(r):
        M = cap(name)
        if kind == "base":
            b = r.base.name
            o("const %s* %sGet%s(const %s* obj)" % (b, n, M, n))
            o("{")
            o("    return obj ? &obj->base : nullptr;")
            o("}")
            o()
            for suffix, op in (("", "Assign"), ("Elements", "AssignElements")):
                o("const %s* %sSet%s%s(%s* obj, const %s* value)" % (b, n, M, suffix, n, b))
                o("{")
                o("    return (obj && value) ? %s%s(&obj->base, value) : nullptr;" % (b, op))
                o("}")
                o()
            continue
        if kind == "alternative":
            member, alt = m
            u = member.type
            fld = field(member.name)
            bit = presence_bit(r, member) if member.bit else None
            mark = ("    obj->elementPresence |= %s;\n" % bit) if bit else ""
            if alt.kind == "unparsed":
                o("const char* %sGetUnparsedCStr(const %s* obj)" % (n, n))
                o("{")
                o("    return obj ? %sGetUnparsedCStr(&obj->%s) : nullptr;" % (u.name, fld))
                o("}")
                o()
                o("const char* %sSetUnparsedCStr(%s* obj, const char* text)" % (n, n))
                o("{")
                o("    const char* stored = obj ? %sSetUnparsedCStr(&obj->%s, text) : nullptr;" % (u.name, fld))
                if mark:
                    o("    if (stored)")
                    o("    " + mark.rstrip("\n"))
                o("    return stored;")
                o("}")
                o()
            else:
                av = Value(alt.type, alt.repeated)
                o("const %s* %sGet%s(const %s* obj)" % (av.ctype, n, M, n))
                o("{")
                if member.bit:
                    o("    if (obj && !%s)" % presence_test("elementPresence", bit))
                    o("        return nullptr;")
                o("    return obj ? %sGet%s(&obj->%s) : nullptr;" % (u.name, M, fld))
                o("}")
                o()
                o("const %s* %sSet%s(%s* obj, const %s* value)" % (av.ctype, n, M, n, av.ctype))
                o("{")
                o("    const %s* stored = obj ? %sSet%s(&obj->%s, value) : nullptr;" % (av.ctype, u.name, M, fld))
                if mark:
                    o("    if (stored)")
                    o("    " + mark.rstrip("\n"))
                o("    return stored;")
                o("}")
                o()
            continue
        owner = m.owner if kind == "attribute" else r
        fld = "obj->%s%s" % (path_to(r, owner), field(m.name))
        word = "%s%s" % (path_to(r, owner), "attributePresence" if kind == "attribute" else "elementPresence")
        bit = presence_bit(owner, m) if m.bit else None
        o("const %s* %sGet%s(const %s* obj)" % (v.ctype, n, M, n))
        o("{")
        if bit:
            o("    return (obj && %s) ? &%s : nullptr;" % (presence_test(word, bit), fld))
        else:
            o("    return obj ? &%s : nullptr;" % fld)
        o("}")
        o()
        mark = ("    obj->%s |= %s;" % (word, bit)) if bit else None
        if v.scalar:
            o("void %sSet%s(%s* obj, %s value)" % (n, M, n, v.ctype))
            o("{")
            o("    if (!obj)")
            o("        return;")
            o("    %s = value;" % fld)
            if mark:
                o(mark)
            o("}")
            o()
        else:
            o("const %s* %sSet%s(%s* obj, const %s* value)" % (v.ctype, n, M, n, v.ctype))
            o("{")
            o("    if (!obj || !value)")
            o("        return nullptr;")
            o("    %s copy;" % v.ctype)
            o("    if (!(%s))" % v.copy("&copy", "value", "obj->allocator" if v.string else None))
            o("        return nullptr;")
            o("    %s" % v.destroy("&" + fld))
            o("    KemXsdMove(&%s, &copy);" % fld)
            if mark:
                o(mark)
            o("    return &%s;" % fld)
            o("}")
            o()
        if v.string:
            o("const char* %sGet%sCStr(const %s* obj)" % (n, M, n))
            o("{")
            o("    const KemString* s = %sGet%s(obj);" % (n, M))
            o("    return s ? KemStringGetCStr(s) : nullptr;")
            o("}")
            o()
            o("const char* %sSet%sCStr(%s* obj, const char* text)" % (n, M, n))
            o("{")
            o("    if (!obj || !text)")
            o("        return nullptr;")
            o("    KemString copy;")
            o("    if (!KemStringConstructCStr(&copy, text, obj->allocator))")
            o("        return nullptr;")
            o("    KemStringDestruct(&%s);" % fld)
            o("    KemXsdMove(&%s, &copy);" % fld)
            if mark:
                o(mark)
            o("    return KemStringGetCStr(&%s);" % fld)
            o("}")
            o()


def emit_record_writer(o, r):
    n = r.name
    o("bool %sWriteXml(const %s* obj, const char* name, const char* prefix, const char* ns, uint8_t compact,"
      " KemString* output)" % (n, n))
    o("{")
    o("    if (!obj)")
    o("        return false;")
    o("    const uint32_t mark = output->length;")
    o("    const bool tagged = name && *name;")
    o("    bool ok = KemXsdWriteStartTagOpen(name, prefix, ns, output);")
    attrs = r.all_attributes()
    if attrs:
        o("    if (ok && tagged)")
        o("    {")
        for a in attrs:
            pre = path_to(r, a.owner)
            p = "&obj->%s%s" % (pre, field(a.name))
            w = attribute_write(a, p, "%s::%s_XsdDeclared" % (namespace(r.schema), r.name))
            if a.bit:
                o("        if (ok && %s)" % presence_test(pre + "attributePresence", presence_bit(a.owner, a)))
                o("            ok = %s;" % w)
            else:
                o("        ok = ok && %s;" % w)
        o("    }")
    o("    ok = ok && KemXsdWriteStartTagClose(name, output);")
    if r.base:
        o('    ok = ok && %sWriteXml(&obj->base, "", nullptr, nullptr, compact, output);' % r.base.name)
    for m in r.members:
        v = Value(m.type, m.repeated)
        p = "&obj->%s" % field(m.name)
        if m.kind == "text":
            o("    ok = ok && KemXsdWriteEscapedText(%s, output);" % p)
            continue
        if m.kind in ("unparsed", "group"):
            nm = '""'
        elif m.short:
            nm = "(compact ? %s : %s)" % (quote(m.short), quote(m.name))
        else:
            nm = quote(m.name)
        w = v.write(p, nm)
        if m.kind == "element" and isinstance(m.type, Union):
            w = "%sWriteXml(%s, %s, nullptr, nullptr, compact, output)" % (m.type.name, p, nm)
        if m.bit and not m.repeated:
            o("    if (ok && %s)" % presence_test("elementPresence", presence_bit(r, m)))
            o("        ok = %s;" % w)
        else:
            o("    ok = ok && %s;" % w)
    o("    ok = ok && KemXsdWriteEndTag(name, KemXsdQualifiedPrefix(prefix, ns), output);")
    o("    if (!ok)")
    o("        KemXsdWriteUndo(output, mark);")
    o("    (void)tagged, (void)compact;")
    o("    return ok;")
    o("}")
    o()


def emit_vector_writer(o, n):
    o("bool KemVector_%sWriteXml(const KemVector_%s* vector, const char* name, const char* prefix, const char* ns,"
      " uint8_t compact, KemString* output)" % (n, n))
    o("{")
    o("    const uint32_t mark = output->length;")
    o("    for (const %s* item = vector->begin; item != vector->end; ++item)" % n)
    o("    {")
    o("        if (!%sWriteXml(item, name, prefix, ns, compact, output))" % n)
    o("        {")
    o("            KemXsdWriteUndo(output, mark);")
    o("            return false;")
    o("        }")
    o("    }")
    o("    return true;")
    o("}")
    o()


def emit_union_source(o, u):
    n = u.name
    o("// ---- %s" % n)
    o()
    o("%s* %sConstructDefault(%s* obj, KemAllocator* allocator)" % (n, n, n))
    o("{")
    o("    memset((void*)obj, 0, sizeof(*obj));")
    o("    obj->allocator = allocator;")
    o("    return obj;")
    o("}")
    o()
    o("void %sDestruct(%s* obj)" % (n, n))
    o("{")
    o("    switch (obj->kind)")
    o("    {")
    for alt in u.alternatives:
        d = Value(alt.type, alt.repeated).destroy("&obj->value.%s" % field(alt.name))
        if d:
            o("    case %s:" % u.constant(alt))
            o("        %s" % d)
            o("        break;")
    o("    default:")
    o("        break;")
    o("    }")
    o("    KemAllocator* allocator = obj->allocator;")
    o("    memset((void*)obj, 0, sizeof(*obj));")
    o("    obj->allocator = allocator;")
    o("}")
    o()
    o("%s* %sConstructCopy(%s* dst, const %s* src)" % (n, n, n, n))
    o("{")
    o("    %sConstructDefault(dst, src->allocator);" % n)
    o("    bool ok = true;")
    o("    switch (src->kind)")
    o("    {")
    for alt in u.alternatives:
        v = Value(alt.type, alt.repeated)
        o("    case %s:" % u.constant(alt))
        o("        ok = %s;" % v.copy("&dst->value.%s" % field(alt.name), "&src->value.%s" % field(alt.name)))
        o("        break;")
    o("    default:")
    o("        break;")
    o("    }")
    o("    if (!ok)")
    o("    {")
    o("        memset((void*)dst, 0, sizeof(*dst));")
    o("        return nullptr;")
    o("    }")
    o("    dst->kind = src->kind;")
    o("    return dst;")
    o("}")
    o()
    o("%s* %sAssign(%s* dst, const %s* src)" % (n, n, n, n))
    o("{")
    o("    if (dst == src)")
    o("        return dst;")
    o("    %s copy;" % n)
    o("    if (!%sConstructCopy(&copy, src))" % n)
    o("        return nullptr;")
    o("    KemAllocator* allocator = dst->allocator ? dst->allocator : copy.allocator;")
    o("    %sDestruct(dst);" % n)
    o("    memcpy((void*)dst, (const void*)&copy, sizeof(copy));")
    o("    dst->allocator = allocator;")
    o("    return dst;")
    o("}")
    o()
    o("uint32_t %sGetKind(const %s* obj)" % (n, n))
    o("{")
    o("    return obj ? obj->kind : 0;")
    o("}")
    o()
    for alt in u.alternatives:
        v = Value(alt.type, alt.repeated)
        A = cap(alt.name)
        c = u.constant(alt)
        f = field(alt.name)
        o("%s* %sConstruct%s(%s* obj, const %s* value, KemAllocator* allocator)" % (n, n, A, n, v.ctype))
        o("{")
        o("    %sConstructDefault(obj, allocator);" % n)
        o("    if (!value || !(%s))" % v.copy("&obj->value.%s" % f, "value", "allocator" if v.string else None))
        o("    {")
        o("        memset((void*)obj, 0, sizeof(*obj));")
        o("        return nullptr;")
        o("    }")
        o("    obj->kind = %s;" % c)
        o("    return obj;")
        o("}")
        o()
        if v.string:
            o("%s* %sConstruct%sCStr(%s* obj, const char* text, KemAllocator* allocator)" % (n, n, A, n))
            o("{")
            o("    %sConstructDefault(obj, allocator);" % n)
            o("    if (!text || !KemStringConstructCStr(&obj->value.%s, text, allocator))" % f)
            o("    {")
            o("        memset((void*)obj, 0, sizeof(*obj));")
            o("        return nullptr;")
            o("    }")
            o("    obj->kind = %s;" % c)
            o("    return obj;")
            o("}")
            o()
        o("const %s* %sGet%s(const %s* obj)" % (v.ctype, n, A, n))
        o("{")
        o("    return (obj && obj->kind == %s) ? &obj->value.%s : nullptr;" % (c, f))
        o("}")
        o()
        o("const %s* %sSet%s(%s* obj, const %s* value)" % (v.ctype, n, A, n, v.ctype))
        o("{")
        o("    if (!obj || !value)")
        o("        return nullptr;")
        o("    %s copy;" % v.ctype)
        o("    if (!(%s))" % v.copy("&copy", "value", "obj->allocator" if v.string else None))
        o("        return nullptr;")
        o("    %sDestruct(obj);" % n)
        o("    KemXsdMove(&obj->value.%s, &copy);" % f)
        o("    obj->kind = %s;" % c)
        o("    return &obj->value.%s;" % f)
        o("}")
        o()
        if v.string:
            o("const char* %sGet%sCStr(const %s* obj)" % (n, A, n))
            o("{")
            o("    const KemString* s = %sGet%s(obj);" % (n, A))
            o("    return s ? KemStringGetCStr(s) : nullptr;")
            o("}")
            o()
            o("const char* %sSet%sCStr(%s* obj, const char* text)" % (n, A, n))
            o("{")
            o("    if (!obj || !text || !obj->allocator)")
            o("        return nullptr;")
            o("    KemString copy;")
            o("    if (!KemStringConstructCStr(&copy, text, obj->allocator))")
            o("        return nullptr;")
            o("    %sDestruct(obj);" % n)
            o("    KemXsdMove(&obj->value.%s, &copy);" % f)
            o("    obj->kind = %s;" % c)
            o("    return KemStringGetCStr(&obj->value.%s);" % f)
            o("}")
            o()
    o("const char* %sKindToString(uint32_t kind)" % n)
    o("{")
    o("    switch (kind)")
    o("    {")
    for alt in u.alternatives:
        o("    case %s:" % u.constant(alt))
        o("        return %s;" % quote(u.constant(alt)))
    o("    default:")
    o('        return "Unknown enum";')
    o("    }")
    o("}")
    o()
    o("bool %sWriteXml(const %s* obj, const char* name, const char* prefix, const char* ns, uint8_t compact,"
      " KemString* output)" % (n, n))
    o("{")
    o("    if (!obj)")
    o("        return false;")
    o("    // Named: an element whose content is the chosen alternative; else the alternative alone.")
    o("    if (name && *name)")
    o("    {")
    o("        const uint32_t mark = output->length;")
    o("        bool ok = KemXsdWriteStartTag(name, prefix, ns, output);")
    o("        ok = ok && %sWriteXml(obj, \"\", nullptr, nullptr, compact, output);" % n)
    o("        ok = ok && KemXsdWriteEndTag(name, KemXsdQualifiedPrefix(prefix, ns), output);")
    o("        if (!ok)")
    o("            KemXsdWriteUndo(output, mark);")
    o("        return ok;")
    o("    }")
    o("    switch (obj->kind)")
    o("    {")
    o("    case 0:")
    o("        return true;")
    for alt in u.alternatives:
        v = Value(alt.type, alt.repeated)
        if alt.kind == "unparsed":
            nm = '""'
        elif alt.short:
            nm = "(compact ? %s : %s)" % (quote(alt.short), quote(alt.name))
        else:
            nm = quote(alt.name)
        o("    case %s:" % u.constant(alt))
        o("        return %s;" % v.write("&obj->value.%s" % field(alt.name), nm))
    o("    default:")
    o("        return false;")
    o("    }")
    o("}")
    o()
    emit_vector_writer(o, n)


def short_names(o, owner, m):
    if not m.short:
        return "nullptr"
    sym = "%s_XsdShort_%s" % (owner, m.name)
    o("static const char* const %s[] = {%s};" % (sym, quote(m.short)))
    return "&" + sym + "[0]"


def max_text(m):
    return UNBOUNDED if m.max is None else str(m.max)


def element_table(o, owner, sym, m, set_fn, keep):
    """One element descriptor for member or alternative m with set callback set_fn."""
    v = Value(m.type, m.repeated)
    shorts = short_names(o, owner, m)
    if m.repeated:
        single = Value(m.type)
        callbacks = "%s, %s, %s, %s, &KemXsdAppendVector<%s>, %s" % (
            v.create(), set_fn, single.single_create(), v.destroy_cb(), v.item_ctype, single.single_destroy())
    else:
        callbacks = "%s, %s, nullptr, %s, nullptr, nullptr" % (v.create(), set_fn, v.destroy_cb())
    o("const KemXsdElement %s = {KemXsdKindElement, %s, %d, %s, %d, %s, %s, nullptr, %s, 0, nullptr, %s};" % (
        sym, quote(m.name), m.min, max_text(m), m.line, keep, v.xsd_type(), shorts, callbacks))


def keep_raw(m):
    if m.kind == "unparsed":
        return "KemXsdKeepRawAny"
    if isinstance(m.type, Builtin) and m.type.kind == "raw":
        return "KemXsdKeepRawNamed"
    return "KemXsdKeepRawNone"


def emit_set(o, sym, ctype_, target, kind_stmt, scalar, destroy, mark):
    o("static bool %s(void* parent, void* object)" % sym)
    o("{")
    o("    auto* p = static_cast<%s*>(parent);" % target)
    if scalar:
        o("    p->%s = *static_cast<const %s*>(object);" % (kind_stmt, ctype_))
    else:
        if destroy:
            o("    %s" % destroy)
        o("    KemXsdMove(&p->%s, static_cast<%s*>(object));" % (kind_stmt, ctype_))
    for line in mark:
        o("    " + line)
    o("    return true;")
    o("}")


def emit_record_tables(o, r):
    n = r.name
    names = [a.name for a in r.all_attributes() if not a.catch_all]
    o("const char* const %s_XsdDeclared[] = {%s};" % (n, ", ".join([quote(x) for x in names] + ["nullptr"])))
    # Attribute setters and descriptors (inherited ones included: the reader looks only at
    # the element's own type).
    attrs = r.all_attributes()
    for a in attrs:
        pre = path_to(r, a.owner)
        f = "p->%s%s" % (pre, field(a.name))
        sym = "%s_XsdSet_attr_%s" % (n, a.name)
        o("static bool %s(void* value, const KemString* text, KemAllocator*)" % sym)
        o("{")
        o("    auto* p = static_cast<%s*>(value);" % n)
        t = a.type
        if a.catch_all:
            o("    if (!KemStringAppend(&%s, text))" % f)
            o("        return false;")
        elif isinstance(t, Enum):
            o("    %s = KemXsdEnumFromText(&%s_XsdFacets, KemStringGetCStr(text), text->length);" % (f, t.name))
        elif t.kind == "string":
            o("    KemString copy;")
            o("    if (!KemStringConstructCopy(&copy, text))")
            o("        return false;")
            o("    KemStringDestruct(&%s);" % f)
            o("    KemXsdMove(&%s, &copy);" % f)
        else:
            o("    %s v = 0;" % SCALARS[t.kind])
            o("    %s(&v, text);" % CONVERTERS[t.kind])
            o("    %s = v;" % f)
        if a.bit:
            o("    p->%sattributePresence |= %s;" % (pre, presence_bit(a.owner, a)))
        o("    return true;")
        o("}")
        use = {"required": "KemXsdUseRequired", "optional": "KemXsdUseOptional", "catchall": "KemXsdUseCatchAll"}[a.use]
        xsd = "&KemXsdTypeString" if a.catch_all else Value(a.type).xsd_type()
        o("const KemXsdAttribute %s_XsdAttr_%s = {%s, %s, %s, %d, %s, %d, &%s};" % (
            n, a.name, quote(a.name), xsd, use, 1 if a.default is not None else 0, quote(a.default or ""), a.line, sym))
    if attrs:
        o("const KemXsdAttribute* const %s_XsdAttributes[] = {%s};" % (
            n, ", ".join("&%s_XsdAttr_%s" % (n, a.name) for a in attrs)))
    # Extension: the base part is read into a record of the base type, then its elements
    # are moved into this record's base.
    if r.base:
        b = r.base.name
        o("static bool %s_XsdSet_base(void* parent, void* object)" % n)
        o("{")
        o("    %sXsdMoveElements(&static_cast<%s*>(parent)->base, static_cast<%s*>(object));" % (b, n, b))
        o("    return true;")
        o("}")
        o("const KemXsdElement %s_XsdExtension = {KemXsdKindExtension, \"\", 1, 1, %d, KemXsdKeepRawNone, "
          "&%s_XsdType, nullptr, nullptr, 0, nullptr, &KemXsdCreateRecord<%s, &%sConstructDefault>, "
          "&%s_XsdSet_base, nullptr, &KemXsdDestroyRecord<%s, &%sDestruct>, nullptr, nullptr};" % (
              n, r.line, b, b, b, n, b, b))
    children = []
    for m in r.elements:
        v = Value(m.type, m.repeated)
        f = field(m.name)
        mark = ["p->elementPresence |= %s;" % presence_bit(r, m)] if m.bit else []
        set_sym = "%s_XsdSet_%s" % (n, m.name)
        emit_set(o, set_sym, v.ctype, n, f, v.scalar, v.destroy("&p->%s" % f), mark)
        if m.kind == "choice":
            u = m.type
            sym = "%s_XsdChoice_%s" % (n, m.name)
            if m.repeated:
                single = Value(u)
                callbacks = "%s, &%s, %s, %s, &KemXsdAppendVector<%s>, %s" % (
                    v.create(), set_sym, single.single_create(), v.destroy_cb(), u.name, single.single_destroy())
            else:
                callbacks = "%s, &%s, nullptr, %s, nullptr, nullptr" % (v.create(), set_sym, v.destroy_cb())
            o("const KemXsdElement %s = {KemXsdKindChoice, \"\", %d, %s, %d, KemXsdKeepRawNone, nullptr, nullptr, "
              "nullptr, %d, %s_XsdAlternatives, %s};" % (sym, m.min, max_text(m), m.line, len(u.alternatives),
                                                          u.name, callbacks))
        elif m.kind == "group":
            # The group's elements stand inline in this record. The reader takes them through
            # a one-way choice (which skips a group that has not begun) holding a sequence of
            # the group record's elements; the choice makes the group record and moves it
            # into this one.
            g = m.type
            seq = "%s_XsdGroupSequence_%s" % (n, m.name)
            o("static const KemXsdElement %s = {KemXsdKindSequence, \"\", 0, 1, %d, KemXsdKeepRawNone, nullptr, "
              "nullptr, nullptr, %d, %s_XsdContentChildren, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};" % (
                  seq, m.line, len(g.elements), g.name))
            o("static const KemXsdElement* const %s_XsdGroupChildren_%s[] = {&%s};" % (n, m.name, seq))
            sym = "%s_XsdGroup_%s" % (n, m.name)
            o("const KemXsdElement %s = {KemXsdKindChoice, \"\", %d, 1, %d, KemXsdKeepRawNone, nullptr, nullptr, "
              "nullptr, 1, %s_XsdGroupChildren_%s, %s, &%s, nullptr, %s, nullptr, nullptr};" % (
                  sym, m.min, m.line, n, m.name, v.create(), set_sym, v.destroy_cb()))
        else:
            sym = "%s_XsdElem_%s" % (n, m.name)
            element_table(o, n, sym, m, "&" + set_sym, keep_raw(m))
        children.append(sym)
    if children:
        o("const KemXsdElement* const %s_XsdContentChildren[] = {%s};" % (n, ", ".join("&" + c for c in children)))
        required = any(not m.optional for m in r.elements)
        o("const KemXsdElement %s_XsdContent = {KemXsdKindAll, \"\", %d, 1, %d, KemXsdKeepRawNone, nullptr, nullptr, "
          "nullptr, %d, %s_XsdContentChildren, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};" % (
              n, 1 if required else 0, r.line, len(children), n))
    o("} // namespace %s" % namespace(r.schema))
    o()
    o("const KemXsdType %s_XsdType = {%s, %s, nullptr, %s, %d, %s, nullptr, %s, nullptr, nullptr};" % (
        n, quote(n), ("&%s::%s_XsdExtension" % (namespace(r.schema), n)) if r.base else "nullptr",
        ("&%s::%s_XsdContent" % (namespace(r.schema), n)) if children else "nullptr", len(attrs),
        ("%s::%s_XsdAttributes" % (namespace(r.schema), n)) if attrs else "nullptr",
        "&KemXsdTypeString" if r.text else "nullptr"))
    o()
    o("namespace %s" % namespace(r.schema))
    o("{")
    o()


def emit_union_tables(o, u):
    n = u.name
    for alt in u.alternatives:
        v = Value(alt.type, alt.repeated)
        f = field(alt.name)
        set_sym = "%s_XsdSet_%s" % (n, alt.name)
        o("static bool %s(void* parent, void* object)" % set_sym)
        o("{")
        o("    auto* u = static_cast<%s*>(parent);" % n)
        if v.scalar:
            o("    %sDestruct(u);" % n)
            o("    u->value.%s = *static_cast<const %s*>(object);" % (f, v.ctype))
        else:
            o("    %sDestruct(u);" % n)
            o("    KemXsdMove(&u->value.%s, static_cast<%s*>(object));" % (f, v.ctype))
        o("    u->kind = %s;" % u.constant(alt))
        o("    return true;")
        o("}")
        element_table(o, n, "%s_XsdAlt_%s" % (n, alt.name), alt, "&" + set_sym, keep_raw(alt))
    o("} // namespace %s" % namespace(u.schema))
    o()
    o("const KemXsdElement* const %s_XsdAlternatives[%d] = {%s};" % (
        n, len(u.alternatives), ", ".join("&%s::%s_XsdAlt_%s" % (namespace(u.schema), n, a.name)
                                          for a in u.alternatives)))
    # An element holding the union reads its content through this choice; the element's
    # own create makes the union, which the choice shares.
    o("static const KemXsdElement %s_XsdChoiceContent = {KemXsdKindChoice, \"\", %d, 1, %d, KemXsdKeepRawNone, "
      "nullptr, nullptr, nullptr, %d, %s_XsdAlternatives, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};" % (
          n, 0 if u.optional else 1, u.line, len(u.alternatives), n))
    o("const KemXsdType %s_XsdType = {%s, nullptr, &%s_XsdChoiceContent, nullptr, 0, nullptr, nullptr, nullptr, "
      "nullptr, nullptr};" % (n, quote(n), n))
    o()
    o("namespace %s" % namespace(u.schema))
    o("{")
    o()


def emit_root_source(o, schema, root):
    n = root.type.name
    ns = namespace(schema)
    o("const KemXsdElement* const* %sGetSchema()" % n)
    o("{")
    o("    return %s::%s_XsdSchema;" % (ns, root.element))
    o("}")
    o()
    o("%s* %sParse(const char* text, uint32_t length, KemAllocator* allocator)" % (n, n))
    o("{")
    o("    if (!text || !allocator)")
    o("        return nullptr;")
    o("    return static_cast<%s*>(KemXsdParserParseBuffer(text, length, %s::%s_XsdSchema, allocator));" % (
        n, ns, root.element))
    o("}")
    o()
    o("%s* %sParseCStr(const char* text, KemAllocator* allocator)" % (n, n))
    o("{")
    o("    return text ? %sParse(text, (uint32_t)strlen(text), allocator) : nullptr;" % n)
    o("}")
    o()
    o("void %sDelete(%s* document)" % (n, n))
    o("{")
    o("    if (!document)")
    o("        return;")
    o("    KemAllocator* allocator = document->allocator;")
    o("    %sDestruct(document);" % n)
    o("    KemXsdFree(document, allocator);")
    o("}")
    o()
    o("bool %sWriteDocument(const %s* document, bool withNamespace, bool compact, KemString* output)" % (n, n))
    o("{")
    if schema.namespace:
        o("    const char* prefix = withNamespace ? %s : nullptr;" % quote(schema.prefix))
        o("    const char* ns = withNamespace ? %s : nullptr;" % quote(schema.namespace))
    else:
        o("    (void)withNamespace;")
        o("    const char* prefix = nullptr;")
        o("    const char* ns = nullptr;")
    o("    return %sWriteXml(document, %s, prefix, ns, compact ? 1 : 0, output);" % (n, quote(root.element)))
    o("}")
    o()
    if root.entry:
        e = root.entry
        o("const KemXsdElement* const* %sGetSchemaRoot()" % e)
        o("{")
        o("    return %sGetSchema();" % n)
        o("}")
        o()
        o("%s* %sParseBuffer(const char* text, uint32_t length, KemAllocator* allocator)" % (n, e))
        o("{")
        o("    return %sParse(text, length, allocator);" % n)
        o("}")
        o()
        o("%s* %sParse(const char* text, KemAllocator* allocator)" % (n, e))
        o("{")
        o("    return %sParseCStr(text, allocator);" % n)
        o("}")
        o()
        o("bool %sWrite(const %s* document, bool withNamespace, bool compact, KemString* output)" % (e, n))
        o("{")
        o("    return %sWriteDocument(document, withNamespace, compact, output);" % n)
        o("}")
        o()
