// KemXsdParser: the schema-driven XML reader. It sits on the XML tokenizer and turns the
// events of one document into a record by walking the descriptor tables of a schema
// (Xml/KemXsd.h) that the binding generator emits per message family. It knows nothing
// about any family: the generated callbacks create, fill, append and store the values;
// simple values are converted by their types' operations; every child element a type
// does not know is kept as raw XML in its "unparsed" member, and every undeclared
// attribute is kept, with its name, in its "unparsedAttr" member, so that both are
// written back.
//
// Used in two ways: a whole text in one call (KemXsdParserParseBuffer), or a reader kept
// on a stream that delivers each complete document to a document handler.
//
// Limits: 100 contexts (the nesting of elements and groups), element names as matched cut
// to 63 bytes, 64 attributes per type; the tokenizer's own limits (names of 64 bytes,
// texts of 10240, 128 open elements). Start tags that repeat an attribute name are
// refused, as XML requires. A reader is used by one thread at a time; the descriptor
// tables are constant and shared by all readers. Logs to the category "KemXsdParser";
// the element texts and attribute values it logs at DEBUG go through the log mask
// (Xml/KemXmlLogMask.h): the text of a secret element, or of any element inside one, and
// the value of an attribute with a secret name are logged as the mask, and every other
// text is masked as a document (it may carry one, escaped or as CDATA).
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Xml/KemXmlLogMask.h"
#include "Xml/KemXmlParser.h"
#include "Xml/KemXsd.h"

#define KEM_XSD_MAX_CONTEXTS 100u
#define KEM_XSD_CONTEXT_NAME_SIZE 64u

// Error states.
enum
{
    KemXsdParserWorking = 0,
    KemXsdParserFailed = 1,   // start and end tags are refused until the next reset
    KemXsdParserResetting = 2 // finished contexts are not stored into their parents
};

// One particle being processed (element, group, extension).
struct KemXsdContext
{
    const KemXsdElement* element;
    char name[KEM_XSD_CONTEXT_NAME_SIZE]; // the name it matched under (long, short or document name)
    int32_t childIndex;                   // last child of a group tried, -1 before the first
    int32_t occurrences;
    KemString text;                       // accumulated text, or the captured raw XML
    uint64_t missingAttributes;           // required attributes (by index) not yet seen
    void* parentValue;                    // where the object is stored when finished
    void* object;                         // what create made (groups share their parent's)
    void* item;                           // the item being filled of a repeated particle
    void* target;                         // receives children and attributes
    bool closed;
    bool basePending;
    bool valuePending;
    bool valueComplete;
    bool insideChoice;
    bool justReopened;                    // reopened by the current start tag, not yet counted
    KemXsdContext* next;                  // free list
};

struct KemXsdParser;

// Receives each completed document; the root object is borrowed for the call and released
// by the reader afterwards. False is logged ("In packet callback.").
typedef bool (*KemXsdDocumentHandler)(KemXsdParser* reader, void* root, void* userData);

struct KemXsdParser
{
    uint32_t errorState;
    KemXsdContext* stack[KEM_XSD_MAX_CONTEXTS];
    uint32_t depth;
    KemXmlParser tokenizer; // user data: the reader
    KemAllocator* allocator;
    void* result;           // the last completed root when there is no handler
    KemXsdDocumentHandler handler;
    void* handlerData;
    const KemXsdElement* const* schemaRoot;
    bool rawMode;
    int32_t rawDepth;
    KemXsdContext* freeContexts; // popped contexts kept for reuse
    KemString scratch;           // attribute names of the current start tag, kept attribute text
    KemXmlLogMaskStream textLog; // masks the logged character data of one text run
};

// Constructs the reader for documents whose root is schemaRoot[0]: tokenizer with tab
// width 4 and all five handlers installed, a closed root context pushed. Null (nothing
// left to release) when the tokenizer or the root context cannot be made, or when the
// schema has no root ("No root element found in schema.").
KemXsdParser* KemXsdParserConstruct(KemXsdParser* reader, const KemXsdElement* const* schemaRoot,
                                    KemAllocator* allocator);
// Releases the tokenizer, every context, and a completed root not taken from result.
void KemXsdParserDestruct(KemXsdParser* reader);
// Installs the per-document handler (null: completed roots go to result).
void KemXsdParserSetDocumentHandler(KemXsdParser* reader, KemXsdDocumentHandler handler, void* userData);
// Runs the tokenizer over the source (after a reset when the last document failed). True
// when the source is exhausted for now or the document ended cleanly; false on failure,
// the tokenizer's line, column and error text telling where and why.
bool KemXsdParserParse(KemXsdParser* reader, KemXmlCharSource* source);
// The same over length bytes; isLast ends the document after them.
bool KemXsdParserParseBytes(KemXsdParser* reader, const char* bytes, uint32_t length, bool isLast);
// Drops every context and any unclaimed result and starts a fresh document.
void KemXsdParserReset(KemXsdParser* reader);
// The completed root (ownership passes to the caller), or null.
void* KemXsdParserTakeResult(KemXsdParser* reader);

// Reads one whole document: the root record allocated on allocator (release it with the
// family's Delete), or null when the text is not one valid document of the schema. A
// root completed before a later failure in the same text is released.
void* KemXsdParserParseBuffer(const char* text, uint32_t length, const KemXsdElement* const* schemaRoot,
                              KemAllocator* allocator);
void* KemXsdParserParseCStr(const char* text, const KemXsdElement* const* schemaRoot, KemAllocator* allocator);
