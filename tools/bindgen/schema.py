"""Reads a binding schema file (format: README.md beside this file) into a model.

The model is plain objects: a Schema holds enumerations, records, unions and document
roots in declaration order; member and attribute types are resolved to Builtin, Enum,
Record or Union objects, also across imported schema files.
"""

import os
import shlex


class SchemaError(Exception):
    pass


class Builtin:
    """A simple type the library provides (Xml/KemXsd.h)."""

    def __init__(self, name, kind, xsd_type):
        self.name = name
        self.kind = kind  # string, raw, int32, uint32, uint16, int64, uint64, bool, base64
        self.xsd_type = xsd_type


BUILTINS = {
    b.name: b
    for b in [
        Builtin("string", "string", "KemXsdTypeString"),
        Builtin("normalizedString", "string", "KemXsdTypeNormalizedString"),
        Builtin("anyURI", "string", "KemXsdTypeAnyURI"),
        Builtin("anyType", "string", "KemXsdTypeAnyType"),
        Builtin("duration", "string", "KemXsdTypeDuration"),
        Builtin("NMTOKEN", "string", "KemXsdTypeNmToken"),
        Builtin("raw", "raw", "KemXsdTypeAnyType"),
        Builtin("int", "int32", "KemXsdTypeInt"),
        Builtin("uint", "uint32", "KemXsdTypeUint"),
        Builtin("ushort", "uint16", "KemXsdTypeUint16"),
        Builtin("int64", "int64", "KemXsdTypeInt64"),
        Builtin("uint64", "uint64", "KemXsdTypeUint64"),
        Builtin("boolean", "bool", "KemXsdTypeBoolean"),
        Builtin("base64Binary", "base64", "KemXsdTypeBase64Binary"),
    ]
}

OCCURRENCES = {"1": (1, 1), "?": (0, 1), "*": (0, None), "+": (1, None)}


class Enum:
    def __init__(self, schema, name, numeric, line, empty_unknown=False):
        self.schema, self.name, self.numeric, self.line = schema, name, numeric, line
        # empty-unknown: a value outside the literals is written as an empty element
        # instead of failing the writer.
        self.empty_unknown = empty_unknown
        self.literals = []


class Member:
    """An element member of a record, or an alternative of a union.

    kind: element, choice (a union member), group (a record of this schema whose elements
    stand inline, without an element of their own), text (simple content), unparsed."""

    def __init__(self, kind, name, short, type_name, occurs, line, forward=False):
        self.kind, self.name, self.short, self.type_name = kind, name, short, type_name
        self.min, self.max = occurs
        self.line, self.forward = line, forward
        self.type = None
        self.bit = None  # element presence bit, or None for an always-present member
        self.tag = None  # a union alternative's kind number
        self.accessor = None  # accessor name when it differs from the element's

    @property
    def repeated(self):
        return self.max is None or self.max > 1

    @property
    def optional(self):
        return self.min == 0


class Attribute:
    def __init__(self, name, type_name, use, default, line):
        self.name, self.type_name, self.use, self.default, self.line = name, type_name, use, default, line
        self.type = None
        self.bit = None
        self.owner = None  # the record that holds the field

    @property
    def catch_all(self):
        return self.use == "catchall"


class Record:
    def __init__(self, schema, name, base_name, line):
        self.schema, self.name, self.base_name, self.line = schema, name, base_name, line
        self.base = None
        self.members = []
        self.attributes = []  # own attributes, catch-all last

    @property
    def text(self):
        return next((m for m in self.members if m.kind == "text"), None)

    @property
    def elements(self):
        """Members that are child elements (everything but simple-content text)."""
        return [m for m in self.members if m.kind != "text"]

    @property
    def has_element_presence(self):
        return any(m.bit is not None for m in self.members)

    @property
    def has_attribute_presence(self):
        return any(a.bit is not None for a in self.attributes)

    def all_attributes(self):
        """Attributes in writing order: the base's (less its catch-all when this record
        has its own), then its own."""
        inherited = self.base.all_attributes() if self.base else []
        if any(a.catch_all for a in self.attributes):
            inherited = [a for a in inherited if not a.catch_all]
        return inherited + self.attributes

    def short_name(self):
        """The name without the declaring schema's prefix (used for base accessors)."""
        prefix = self.schema.name
        return self.name[len(prefix):] if self.name.startswith(prefix) and len(self.name) > len(prefix) else self.name


class Union:
    def __init__(self, schema, name, line, optional=False):
        self.schema, self.name, self.line = schema, name, line
        self.alternatives = []
        # An element holding an optional union may be empty (kind 0).
        self.optional = optional

    def constant(self, alternative):
        return "%s_%s" % (self.name.upper(), alternative.name)


class Root:
    def __init__(self, element, type_name, line, entry=None):
        self.element, self.type_name, self.line = element, type_name, line
        self.entry = entry  # name of the family's own document entry points, or None
        self.type = None


class Schema:
    def __init__(self, path):
        self.path = path
        self.name = None
        self.prefix = None
        self.namespace = None
        self.header = None
        self.imports = []  # Schema objects
        self.types = {}  # own types by name, in declaration order
        self.roots = []
        # "enums start unknown": a record's enumeration members hold KEM_XSD_ENUM_INVALID
        # until their element arrives, so that a missing element reads as unknown.
        self.enums_start_unknown = False

    def lookup(self, name):
        if name in self.types:
            return self.types[name]
        for imported in self.imports:
            found = imported.lookup(name)
            if found:
                return found
        return None


def _split_name(token):
    if "/" in token:
        name, short = token.split("/", 1)
        return name, short or None
    return token, None


class _Reader:
    def __init__(self, path, loaded):
        self.path = path
        self.loaded = loaded  # absolute path -> Schema, shared across imports
        self.schema = Schema(path)
        self.block = None  # the enum, record or union whose member lines follow

    def fail(self, line, message):
        raise SchemaError("%s:%d: %s" % (self.path, line, message))

    def read(self):
        with open(self.path, encoding="utf-8") as f:
            lines = f.read().splitlines()
        for number, text in enumerate(lines, 1):
            try:
                tokens = shlex.split(text, comments=True)
            except ValueError as e:
                self.fail(number, str(e))
            if not tokens:
                continue
            if text[0] in " \t":
                self.member(number, tokens)
            else:
                self.directive(number, tokens)
        if not self.schema.name:
            self.fail(1, "missing 'schema NAME'")
        return self.schema

    def add_type(self, number, item):
        if item.name in self.schema.types or item.name in BUILTINS:
            self.fail(number, "type %s declared twice" % item.name)
        self.schema.types[item.name] = item
        self.block = item

    def directive(self, number, tokens):
        word, args = tokens[0], tokens[1:]
        s = self.schema
        self.block = None
        if word == "schema" and len(args) == 1:
            s.name = args[0]
        elif word == "namespace" and len(args) == 2:
            s.prefix, s.namespace = args
        elif word == "import" and len(args) in (1, 3) and (len(args) == 1 or args[1] == "header"):
            path = os.path.normpath(os.path.join(os.path.dirname(self.path), args[0]))
            key = os.path.abspath(path)
            if key in self.loaded and self.loaded[key] is None:
                self.fail(number, "import cycle through %s" % args[0])
            imported = load(path, self.loaded)
            if len(args) == 3:
                imported.header = args[2]
            s.imports.append(imported)
        elif word == "enum" and len(args) in (1, 2) and (len(args) == 1 or args[1] in ("numeric", "empty-unknown")):
            self.add_type(number, Enum(s, args[0], args[1:] == ["numeric"], number, args[1:] == ["empty-unknown"]))
        elif word == "record" and (len(args) == 1 or (len(args) == 3 and args[1] == "extends")):
            self.add_type(number, Record(s, args[0], args[2] if len(args) == 3 else None, number))
        elif word == "union" and (len(args) == 1 or (len(args) == 2 and args[1] == "optional")):
            self.add_type(number, Union(s, args[0], number, len(args) == 2))
        elif word == "enums" and args == ["start", "unknown"]:
            s.enums_start_unknown = True
        elif word == "root" and (len(args) == 2 or (len(args) == 4 and args[2] == "entry")):
            s.roots.append(Root(args[0], args[1], number, args[3] if len(args) == 4 else None))
        else:
            self.fail(number, "unknown or malformed directive: %s" % " ".join(tokens))

    def occurs(self, number, token):
        # "*N" and "+N": repeated at most N times, so that an answer cannot make a vector
        # grow without bound.
        if token[:1] in ("*", "+") and token[1:].isdigit() and int(token[1:]) >= 2:
            return (0 if token[0] == "*" else 1, int(token[1:]))
        if token not in OCCURRENCES:
            self.fail(number, "occurrence must be one of 1 ? * + *N +N, not %s" % token)
        return OCCURRENCES[token]

    def member(self, number, tokens):
        block = self.block
        if block is None:
            self.fail(number, "indented line outside an enum, record or union")
        if isinstance(block, Enum):
            block.literals.extend(tokens)
            return
        word, args = tokens[0], tokens[1:]
        flags = [a for a in args if a == "forward"]
        args = [a for a in args if a != "forward"]
        renamed = [a[len("as="):] for a in args if a.startswith("as=")]
        args = [a for a in args if not a.startswith("as=")]
        if renamed and (word != "element" or isinstance(block, Union) or len(renamed) > 1
                        or not renamed[0].isidentifier()):
            self.fail(number, "'as=NAME' renames the accessors of one record element")
        if isinstance(block, Union):
            tags = [a for a in args if a.startswith("tag=")]
            args = [a for a in args if not a.startswith("tag=")]
            if word == "element" and len(args) in (2, 3):
                name, short = _split_name(args[0])
                occurs = self.occurs(number, args[2]) if len(args) == 3 else (1, 1)
                if occurs[0] == 0:
                    self.fail(number, "a union alternative cannot be optional")
                alt = Member("element", name, short, args[1], occurs, number)
            elif word == "unparsed" and not args:
                alt = Member("unparsed", "unparsed", None, "raw", (0, 1), number)
            else:
                self.fail(number, "a union holds 'element NAME[/SHORT] TYPE [+|*] [tag=N]' and 'unparsed' lines")
            # Kinds count on from the previous alternative unless a fixed number is given.
            previous = block.alternatives[-1].tag if block.alternatives else 0
            alt.tag = previous + 1
            if tags:
                text = tags[-1][len("tag="):]
                if len(tags) > 1 or not text.isdigit() or int(text) <= previous:
                    self.fail(number, "tag=N needs a number above the previous alternative's kind %d" % previous)
                alt.tag = int(text)
            block.alternatives.append(alt)
            return
        if word == "element" and len(args) in (2, 3):
            name, short = _split_name(args[0])
            occurs = self.occurs(number, args[2]) if len(args) == 3 else (1, 1)
            block.members.append(Member("element", name, short, args[1], occurs, number, bool(flags)))
            # as=NAME: accessors named after NAME, where the element's own name would
            # collide with another member's Has/SetHas accessors (hasPIN beside PIN).
            block.members[-1].accessor = renamed[0] if renamed else None
        elif word == "choice" and len(args) in (2, 3):
            occurs = self.occurs(number, args[2]) if len(args) == 3 else (1, 1)
            block.members.append(Member("choice", args[0], None, args[1], occurs, number, bool(flags)))
        elif word == "group" and len(args) in (2, 3):
            occurs = self.occurs(number, args[2]) if len(args) == 3 else (1, 1)
            if occurs[1] != 1:
                self.fail(number, "a group occurs once or optionally ('?')")
            block.members.append(Member("group", args[0], None, args[1], occurs, number))
        elif word == "text" and len(args) == 2:
            if block.members:
                self.fail(number, "'text' must be the first member")
            block.members.append(Member("text", args[0], None, args[1], (1, 1), number))
        elif word == "unparsed" and len(args) <= 1:
            # Kept raw elements: a vector by default, one optional text with "?".
            occurs = (0, None)
            if args:
                if args[0] != "?" and not args[0].startswith("*"):
                    self.fail(number, "'unparsed' takes '?' or '*N'")
                occurs = self.occurs(number, args[0])
            block.members.append(Member("unparsed", "unparsed", None, "raw", occurs, number))
        elif word == "attribute" and len(args) >= 3 and args[2] in ("required", "optional"):
            default = None
            for extra in args[3:]:
                if not extra.startswith("default="):
                    self.fail(number, "unknown attribute option %s" % extra)
                default = extra[len("default="):]
            block.attributes.append(Attribute(args[0], args[1], args[2], default, number))
        elif word == "anyAttribute" and not args:
            block.attributes.append(Attribute("unparsedAttr", "string", "catchall", None, number))
        else:
            self.fail(number, "unknown or malformed member line: %s" % " ".join(tokens))
        if flags and word not in ("choice",):
            self.fail(number, "'forward' applies to choice members only")


def _resolve(schema):
    def fail(line, message):
        raise SchemaError("%s:%d: %s" % (schema.path, line, message))

    def find(name, line):
        t = BUILTINS.get(name) or schema.lookup(name)
        if t is None:
            fail(line, "unknown type %s" % name)
        return t

    for t in schema.types.values():
        if isinstance(t, Enum):
            if not t.literals:
                fail(t.line, "enumeration %s has no literals" % t.name)
            if t.numeric and not all(l.isdigit() for l in t.literals):
                fail(t.line, "numeric enumeration %s has a literal that is not a number" % t.name)
        elif isinstance(t, Record):
            if t.base_name:
                t.base = find(t.base_name, t.line)
                if not isinstance(t.base, Record):
                    fail(t.line, "%s can only extend a record" % t.name)
            seen = set()
            bit = 0
            for i, m in enumerate(t.members):
                if m.name in seen:
                    fail(m.line, "member %s declared twice" % m.name)
                seen.add(m.name)
                m.type = find(m.type_name, m.line)
                if m.kind == "choice" and not isinstance(m.type, Union):
                    fail(m.line, "a choice member needs a union type")
                if m.kind == "group" and not (
                    isinstance(m.type, Record) and m.type.schema is schema and m.type.base_name is None
                    and not m.type.attributes and m.type.members
                    and all(x.kind == "element" for x in m.type.members)
                ):
                    fail(m.line, "a group needs a record of this schema with element members only")
                if m.kind == "element" and isinstance(m.type, Union) and m.repeated:
                    fail(m.line, "an element holding a union cannot repeat")
                if m.kind == "text" and not (isinstance(m.type, Builtin) and m.type.kind == "string"):
                    fail(m.line, "simple content must be a string type")
                if m.kind == "unparsed" and i != len(t.members) - 1:
                    fail(m.line, "'unparsed' must be the last member")
                if m.repeated and isinstance(m.type, (Builtin, Enum)) and _vector_element(m.type) is None:
                    fail(m.line, "type %s cannot repeat" % m.type_name)
                if m.optional:
                    m.bit = 1 << bit
                    bit += 1
            if t.text and t.base:
                fail(t.line, "a record with simple content cannot extend another")
            if t.text and len(t.members) > 1:
                fail(t.line, "a record with simple content has no element members")
            names = set()
            for i, a in enumerate(t.attributes):
                if a.name in names:
                    fail(a.line, "attribute %s declared twice" % a.name)
                names.add(a.name)
                a.type = find(a.type_name, a.line)
                a.owner = t
                if isinstance(a.type, (Record, Union)) or (
                    isinstance(a.type, Builtin) and a.type.kind in ("raw", "base64")
                ):
                    fail(a.line, "attribute %s must have a simple type" % a.name)
                if a.catch_all and i != len(t.attributes) - 1:
                    fail(a.line, "'anyAttribute' must be the last attribute")
            if bit > 32:
                fail(t.line, "more than 32 optional members")
        elif isinstance(t, Union):
            if not t.alternatives:
                fail(t.line, "union %s has no alternatives" % t.name)
            names = set()
            for a in t.alternatives:
                if a.name in names:
                    fail(a.line, "alternative %s declared twice" % a.name)
                names.add(a.name)
                a.type = find(a.type_name, a.line)
                if isinstance(a.type, Union):
                    fail(a.line, "a union alternative cannot be a union")
                if a.repeated and isinstance(a.type, (Builtin, Enum)) and _vector_element(a.type) is None:
                    fail(a.line, "type %s cannot repeat" % a.type_name)
    # An attribute the base declares is held only in the base; bits are numbered after.
    def depth(record):
        return 0 if record.base is None else 1 + depth(record.base)

    records = sorted((t for t in schema.types.values() if isinstance(t, Record)), key=depth)
    for t in records:
        if t.base:
            inherited = {a.name for a in t.base.all_attributes() if not a.catch_all}
            t.attributes = [a for a in t.attributes if a.catch_all or a.name not in inherited]
        abit = 0
        for a in t.attributes:
            if a.use != "required":
                a.bit = 1 << abit
                abit += 1
        if abit > 32:
            fail(t.line, "more than 32 optional attributes")
    for r in schema.roots:
        r.type = schema.lookup(r.type_name)
        if not isinstance(r.type, Record):
            fail(r.line, "a document root needs a record type")


def _vector_element(t):
    """Element name of the vector family holding repeated values of t, or None."""
    if isinstance(t, Builtin):
        return {"string": "KemString", "raw": "KemString", "uint32": "KemUint", "int32": "KemInt"}.get(t.kind)
    if isinstance(t, Enum):
        return None
    return t.name


vector_element = _vector_element


def load(path, loaded=None):
    """Reads the schema at path and every schema it imports; returns the Schema."""
    loaded = {} if loaded is None else loaded
    key = os.path.abspath(path)
    if key in loaded:
        if loaded[key] is None:
            raise SchemaError("%s: import cycle" % path)
        return loaded[key]
    loaded[key] = None
    schema = _Reader(path, loaded).read()
    if schema.header is None:
        # What kem_bindings names it by default: <module folder>/<file name>.h.
        base = os.path.splitext(os.path.basename(path))[0]
        schema.header = "%s/%s.h" % (os.path.basename(os.path.dirname(os.path.abspath(path))), base)
    _resolve(schema)
    loaded[key] = schema
    return schema
