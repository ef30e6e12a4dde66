/*
 * Builds, parses, writes and edits conference-data messages on top of the generated parser
 * binding, so that callers deal in C strings, numbers and bool results. A received text goes
 * through the decoder, which applies the size limits; a table's list is then fetched from the
 * message and read item by item, with out pointers that lead into the list. For sending, items are
 * added to a list, the list is copied or moved into a message, and the message is written as XML.
 * Camera and recorder items share template code, while participants and routers have functions of
 * their own. New items are assembled on the stack and pushed only when complete, so a failed step
 * adds no half-filled item. Nothing but constant tables is kept between calls.
 */
#include "Cs/confdata/KemCsConfDataMessage.h"

#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Xml/KemXsd.h"

// The module's category is the conference data's ("KemCsConfData"), registered by its start.
int KemCsConfDataGetLogCategory();
int KemCsConfDataMessageGetLogCategory()
{
    return KemCsConfDataGetLogCategory();
}

namespace
{

// The construct and parse calls below take their allocator from here, so records that end up in
// one message come from the same allocator.
KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// ---- participant value texts ---------------------------------------------------------------

const char* const kClientTypes[] = {"None", "Guest", "Recorder", "Legacy", "Control"};
// The position of a text is its numeric value, so the order must follow the enum in the header:
// "Admin" stands at 2, as KemCsConfDataParticipantClearanceAdmin does. New texts go at the end,
// and a table longer than kValues needs kValues extended too, because GetInfo indexes it with the
// position found here.
const char* const kClearances[] = {"None", "Owner", "Admin", "Moderator", "Operator"};
const char* const kJobs[] = {"None", "Lecturer"};
// The values GetInfo points at.
const uint32_t kValues[] = {0, 1, 2, 3, 4};

// The array is taken by reference so that N is deduced and the bound follows the table when it
// grows. With kJobs N is 2: value 1 gives "Lecturer", value 2 gives "Unknown". The result is a
// constant text that nobody frees.
template <size_t N>
const char* ToText(const char* const (&texts)[N], uint32_t value)
{
    return value < N ? texts[value] : "Unknown";
}

// Searches the table from the front and returns the position of the match. A null text and a text
// that is not in the table both give 0, the position of "None". Since "Unknown" is in none of the
// tables, a value of 7 written by ToText is read back as 0, not 7.
template <size_t N>
uint32_t FromText(const char* const (&texts)[N], const KemString* text)
{
    if (!text)
        return 0;
    for (uint32_t i = 0; i < N; ++i)
        if (KemStringEqualCStr(text, texts[i]))
            return i;
    return 0;
}

// ---- the camera and recorder items: one shape, two records ---------------------------------

template <class Item>
struct DeviceFields;

// Maps the camera binding's names onto the fixed set of names that DeviceGetInfo, DeviceAdd and
// DeviceRemove call. The general template is declared but not defined, so using those functions
// with an item type that has no specialization fails to compile.
template <>
struct DeviceFields<KemCsConfDataParserCameraType>
{
    typedef KemCsConfDataParserCameraType T;
    typedef KemCsConfDataParserCameraListType List;
    static KemVector_KemCsConfDataParserCameraType* Items(List* l) { return &l->Cameras; }
    static const KemVector_KemCsConfDataParserCameraType* Items(const List* l) { return &l->Cameras; }
    // Marks the list as having its items element. DeviceAdd calls it after a successful push, so a
    // failed add leaves the mark as it was.
    static void MarkItems(List* l) { KemCsConfDataParserCameraListTypeSetHasCameras(l, true); }
    static T* Construct(T* t, uint32_t kind, const char* alt, const char* id)
    {
        return KemCsConfDataParserCameraTypeConstructCStr(t, kind, alt, id, Alloc());
    }
    static void Destruct(T* t) { KemCsConfDataParserCameraTypeDestruct(t); }
    static bool Push(List* l, T* t) { return KemXsdVectorMoveBack(Items(l), t); }
    static void Erase(List* l, uint32_t i)
    {
        KemVector_KemCsConfDataParserCameraTypeErase(Items(l), KemVector_KemCsConfDataParserCameraTypeAt(Items(l), i));
    }
    // AltId and CameraId are fields of the record itself, so altId and id are never null here. The
    // other texts come from getters and are null when the element is absent. Apart from infoType
    // nothing is copied: the pointers lead into the item.
    static void Info(const T* t, KemCsConfDataDeviceInfo* info)
    {
        info->infoType = t->InfoType;
        info->altId = &t->AltId;
        info->id = &t->CameraId;
        info->name = KemCsConfDataParserCameraTypeGetCameraName(t);
        info->type = KemCsConfDataParserCameraTypeGetCameraType(t);
        info->control = KemCsConfDataParserCameraTypeGetCameraControl(t);
        info->source = KemCsConfDataParserCameraTypeGetCameraSource(t);
        info->status = KemCsConfDataParserCameraTypeGetCameraStatus(t);
        info->participantUri = KemCsConfDataParserCameraTypeGetParticipantUri(t);
    }
    // Sets the optional texts in turn and stops at the first setter that fails, which leaves the
    // item partly filled for DeviceAdd to destruct. Null means absent. An empty text is still set,
    // except for uri: a name of "" is set as an empty name, a uri of "" is skipped.
    static bool Set(T* t, const char* name, const char* type, const char* control, const char* source,
                    const char* status, const char* uri)
    {
        return (!name || KemCsConfDataParserCameraTypeSetCameraNameCStr(t, name)) &&
               (!type || KemCsConfDataParserCameraTypeSetCameraTypeCStr(t, type)) &&
               (!control || KemCsConfDataParserCameraTypeSetCameraControlCStr(t, control)) &&
               (!source || KemCsConfDataParserCameraTypeSetCameraSourceCStr(t, source)) &&
               (!status || KemCsConfDataParserCameraTypeSetCameraStatusCStr(t, status)) &&
               (!uri || !*uri || KemCsConfDataParserCameraTypeSetParticipantUriCStr(t, uri));
    }
};

// The recorder counterpart, with the same member names and signatures as the camera one. Both fill
// the one KemCsConfDataDeviceInfo, so a field added there has to be handled in both
// specializations.
template <>
struct DeviceFields<KemCsConfDataParserRecorderType>
{
    typedef KemCsConfDataParserRecorderType T;
    typedef KemCsConfDataParserRecorderListType List;
    static KemVector_KemCsConfDataParserRecorderType* Items(List* l) { return &l->Recorders; }
    static const KemVector_KemCsConfDataParserRecorderType* Items(const List* l) { return &l->Recorders; }
    static void MarkItems(List* l) { KemCsConfDataParserRecorderListTypeSetHasRecorders(l, true); }
    static T* Construct(T* t, uint32_t kind, const char* alt, const char* id)
    {
        return KemCsConfDataParserRecorderTypeConstructCStr(t, kind, alt, id, Alloc());
    }
    static void Destruct(T* t) { KemCsConfDataParserRecorderTypeDestruct(t); }
    static bool Push(List* l, T* t) { return KemXsdVectorMoveBack(Items(l), t); }
    static void Erase(List* l, uint32_t i)
    {
        KemVector_KemCsConfDataParserRecorderTypeErase(Items(l),
                                                       KemVector_KemCsConfDataParserRecorderTypeAt(Items(l), i));
    }
    static void Info(const T* t, KemCsConfDataDeviceInfo* info)
    {
        info->infoType = t->InfoType;
        info->altId = &t->AltId;
        info->id = &t->RecorderId;
        info->name = KemCsConfDataParserRecorderTypeGetRecorderName(t);
        info->type = KemCsConfDataParserRecorderTypeGetRecorderType(t);
        info->control = KemCsConfDataParserRecorderTypeGetRecorderControl(t);
        info->source = KemCsConfDataParserRecorderTypeGetRecorderSource(t);
        info->status = KemCsConfDataParserRecorderTypeGetRecorderStatus(t);
        info->participantUri = KemCsConfDataParserRecorderTypeGetParticipantUri(t);
    }
    // The parameter order must match the camera version, because DeviceAdd passes the texts by
    // position. They are all const char*, so two swapped parameters would compile and put the
    // values into the wrong elements.
    static bool Set(T* t, const char* name, const char* type, const char* control, const char* source,
                    const char* status, const char* uri)
    {
        return (!name || KemCsConfDataParserRecorderTypeSetRecorderNameCStr(t, name)) &&
               (!type || KemCsConfDataParserRecorderTypeSetRecorderTypeCStr(t, type)) &&
               (!control || KemCsConfDataParserRecorderTypeSetRecorderControlCStr(t, control)) &&
               (!source || KemCsConfDataParserRecorderTypeSetRecorderSourceCStr(t, source)) &&
               (!status || KemCsConfDataParserRecorderTypeSetRecorderStatusCStr(t, status)) &&
               (!uri || !*uri || KemCsConfDataParserRecorderTypeSetParticipantUriCStr(t, uri));
    }
};

// The list type is reached through DeviceFields, so Item cannot be deduced from the arguments and
// callers name it explicitly. On false, info is left untouched.
template <class Item>
bool DeviceGetInfo(const typename DeviceFields<Item>::List* list, uint32_t index, KemCsConfDataDeviceInfo* info)
{
    typedef DeviceFields<Item> F;
    // The null test on begin comes before the subtraction, so an item vector without storage
    // counts as empty. With three items, index 2 is the last one accepted and index 3 gives false.
    if (!list || !info || !F::Items(list)->begin || index >= uint32_t(F::Items(list)->end - F::Items(list)->begin))
        return false;
    F::Info(F::Items(list)->begin + index, info);
    return true;
}

// Builds the item on the stack, fills its optional texts, moves it into the list and then marks
// the list. The item has to be destructed on each path where it was constructed but not moved.
template <class Item>
bool DeviceAdd(typename DeviceFields<Item>::List* list, uint32_t infoType, const char* altId, const char* id,
               const char* name, const char* type, const char* control, const char* source, const char* status,
               const char* uri)
{
    typedef DeviceFields<Item> F;
    // Only altId and id are required, and only null is refused: an empty text passes on to the
    // constructor.
    if (!list || !altId || !id)
        return false;
    // Plain storage until Construct succeeds. When Construct fails the function returns at once,
    // without destructing the item.
    Item item;
    if (!F::Construct(&item, infoType, altId, id))
        return false;
    // A pushed item is moved into the list and left empty.
    const bool ok = F::Set(&item, name, type, control, source, status, uri) && F::Push(list, &item);
    // Covers both a failed setter and a failed push, since in either case the item still owns its
    // contents. After a successful push they belong to the list.
    if (!ok)
        F::Destruct(&item);
    if (ok)
        F::MarkItems(list);
    return ok;
}

// Works for any vector with begin and end pointers. The subtraction yields elements, not bytes,
// and a vector with a null begin counts as 0.
template <class Vector>
uint32_t Count(const Vector* v)
{
    return v->begin ? uint32_t(v->end - v->begin) : 0;
}

// The null test has to come first, because Items takes the address of a member of the list. The
// strict bound also makes an empty list refuse index 0. Only the item vector is handed to the
// erase, so the mark set by DeviceAdd is not changed here.
template <class Item>
bool DeviceRemove(typename DeviceFields<Item>::List* list, uint32_t index)
{
    typedef DeviceFields<Item> F;
    if (!list || index >= Count(F::Items(list)))
        return false;
    F::Erase(list, index);
    return true;
}

// ---- tables of a message ----------------------------------------------------------------------

template <class Table>
bool TableFull(const Table* table, bool* full)
{
    // A missing table is an ordinary answer here: false, with *full not written.
    if (!table)
        return false;
    // The out pointer is optional, so a caller can use the function just to ask whether the table
    // exists. Full is a number in the record, and any value other than 0 becomes true.
    if (full)
        *full = table->Full != 0;
    return true;
}

// Hands out the address of the table's own list, so the message must outlive the use of it. The
// arguments function and word serve only the log line: "Camera" and "camera" give
// "ConfDataMessageGetCameraTable failed - no camera table in message."
template <class Table, class List>
bool TableList(const Table* table, const List** list, const char* function, const char* word)
{
    // A null out pointer is refused before the table is looked at, so this case writes no log
    // line. On either failure *list is not written.
    if (!list)
        return false;
    if (!table)
    {
        KEM_LOG_ERROR(KemCsConfDataGetLogCategory(), "ConfDataMessageGet%sTable failed - no %s table in message.",
                      function, word);
        return false;
    }
    *list = &table->Updates;
    return true;
}

} // namespace

const char* KemCsConfDataParticipantTypeToString(uint32_t value)
{
    return ToText(kClientTypes, value);
}
const char* KemCsConfDataParticipantClearanceToString(uint32_t value)
{
    // Clearance 4 gives "Operator"; 5 is past the five entries and gives "Unknown".
    return ToText(kClearances, value);
}
const char* KemCsConfDataParticipantJobToString(uint32_t value)
{
    return ToText(kJobs, value);
}
uint32_t KemCsConfDataParticipantTypeFromString(const KemString* text)
{
    return FromText(kClientTypes, text);
}
uint32_t KemCsConfDataParticipantClearanceFromString(const KemString* text)
{
    // "Operator" is read back too, so that a written clearance survives a round trip.
    return FromText(kClearances, text);
}
// Each kind of value is looked up in its own table only: "Guest" is 1 as a client type, but as a
// job it is not found and gives 0.
uint32_t KemCsConfDataParticipantJobFromString(const KemString* text)
{
    return FromText(kJobs, text);
}

// The record's storage belongs to the caller and is filled in place. The version is fixed here, so
// messages built through this function carry the same one.
KemCsConfDataParserMessage* KemCsConfDataMessageConstruct(KemCsConfDataParserMessage* message, uint32_t messageId,
                                                          uint32_t messageType)
{
    if (!message)
        return nullptr;
    return KemCsConfDataParserMessageConstructCStr(message, KEM_CS_CONF_DATA_VERSION, messageId, messageType, Alloc());
}

// Checks the length before parsing and the item counts after it, because the counts are known only
// once the document has been read. A message that is returned belongs to the caller, who releases
// it with KemCsConfDataMessageDelete.
KemCsConfDataParserMessage* KemCsConfDataMessageDecode(const char* text, uint32_t length)
{
    if (!text || length == 0)
        return nullptr;
    // The limit is 4 * 1024 * 1024 = 4194304 bytes and is itself allowed; 4194305 bytes are
    // refused before the parser is given the text.
    if (length > KEM_CS_CONF_DATA_MAX_TEXT)
    {
        KEM_LOG_WARNING(KemCsConfDataGetLogCategory(), "ConfDataMessageDecode: %u bytes, at most %u are read; ignoring.",
                        length, KEM_CS_CONF_DATA_MAX_TEXT);
        return nullptr;
    }
    KemCsConfDataParserMessage* message = KemCsConfDataParserMessageParse(text, length, Alloc());
    if (!message)
        return nullptr;
    // A message need not carry all four tables. A getter gives null for one that is absent, and
    // that table then counts as 0 items below.
    const KemCsConfDataParserCameraTableType* cameras = KemCsConfDataParserMessageGetCameraTable(message);
    const KemCsConfDataParserRecorderTableType* recorders = KemCsConfDataParserMessageGetRecorderTable(message);
    const KemCsConfDataParserParticipantTableType* participants = KemCsConfDataParserMessageGetParticipantTable(message);
    const KemCsConfDataParserRouterTableType* routers = KemCsConfDataParserMessageGetRouterTable(message);
    // Holds the item counts found, not limits. The order of the entries does not matter, as each
    // is compared with the same maximum.
    const uint32_t most[] = {cameras ? Count(&cameras->Updates.Cameras) : 0,
                             recorders ? Count(&recorders->Updates.Recorders) : 0,
                             participants ? Count(&participants->Updates.Participants) : 0,
                             routers ? Count(&routers->Updates.Routers) : 0};
    // The limit holds for each table separately, not for their sum: four tables of 8192 items
    // pass, one table of 8193 refuses the whole message.
    for (uint32_t n : most)
        if (n > KEM_CS_CONF_DATA_MAX_ITEMS)
        {
            KEM_LOG_WARNING(KemCsConfDataGetLogCategory(),
                            "ConfDataMessageDecode: a table of %u items, at most %u are applied; ignoring.", n,
                            KEM_CS_CONF_DATA_MAX_ITEMS);
            // The caller gets null and so has nothing to release; the parsed message must be
            // deleted here or it would leak.
            KemCsConfDataParserMessageDelete(message);
            return nullptr;
        }
    return message;
}

// Accepts null, so the result of KemCsConfDataMessageDecode can be passed on without a test.
void KemCsConfDataMessageDelete(KemCsConfDataParserMessage* message)
{
    if (message)
        KemCsConfDataParserMessageDelete(message);
}

KemString* KemCsConfDataMessageEncodeToXml(KemString* output, const KemCsConfDataParserMessage* message)
{
    // The string is constructed by the last operand, so a null argument returns before anything
    // exists that would need destructing.
    if (!output || !message || !KemStringConstructDefault(output, Alloc()))
        return nullptr;
    if (!KemCsConfDataParserMessageWriteDocument(message, true, false, output))
    {
        KEM_LOG_ERROR(KemCsConfDataGetLogCategory(),
                      "ConfDataMessageEncodeToXml failed - ConfDataParserMessageEncodeRoot failed.");
        // Undoes the construction above. After a null result output is not a live string and the
        // caller must not destruct it; after success the caller owns it.
        KemStringDestruct(output);
        return nullptr;
    }
    return output;
}

uint32_t KemCsConfDataMessageGetMessageType(const KemCsConfDataParserMessage* message)
{
    return message ? message->MessageType : KEMCSCONFDATAPARSERMESSAGETYPES_Other;
}

bool KemCsConfDataMessageGetCameraTableFull(const KemCsConfDataParserMessage* message, bool* full)
{
    return TableFull(KemCsConfDataParserMessageGetCameraTable(message), full);
}
bool KemCsConfDataMessageGetRecorderTableFull(const KemCsConfDataParserMessage* message, bool* full)
{
    return TableFull(KemCsConfDataParserMessageGetRecorderTable(message), full);
}
bool KemCsConfDataMessageGetParticipantTableFull(const KemCsConfDataParserMessage* message, bool* full)
{
    return TableFull(KemCsConfDataParserMessageGetParticipantTable(message), full);
}
bool KemCsConfDataMessageGetRouterTableFull(const KemCsConfDataParserMessage* message, bool* full)
{
    return TableFull(KemCsConfDataParserMessageGetRouterTable(message), full);
}

bool KemCsConfDataMessageGetCameraTable(const KemCsConfDataParserMessage* message,
                                        const KemCsConfDataParserCameraListType** list)
{
    // A null message ends here with false and no log line; the line is written only for a message
    // that lacks the table.
    return message && TableList(KemCsConfDataParserMessageGetCameraTable(message), list, "Camera", "camera");
}
bool KemCsConfDataMessageGetRecorderTable(const KemCsConfDataParserMessage* message,
                                          const KemCsConfDataParserRecorderListType** list)
{
    return message && TableList(KemCsConfDataParserMessageGetRecorderTable(message), list, "Recorder", "recorder");
}
bool KemCsConfDataMessageGetParticipantTable(const KemCsConfDataParserMessage* message,
                                             const KemCsConfDataParserParticipantListType** list)
{
    return message &&
           TableList(KemCsConfDataParserMessageGetParticipantTable(message), list, "Participant", "participant");
}
bool KemCsConfDataMessageGetRouterTable(const KemCsConfDataParserMessage* message,
                                        const KemCsConfDataParserRouterListType** list)
{
    return message && TableList(KemCsConfDataParserMessageGetRouterTable(message), list, "Router", "router");
}

// The table is built around a copy of the list and set into the message (one more copy).
#define KEM_CS_CONF_DATA_ADD_TABLE(Kind, Items)                                                                     \
    bool KemCsConfDataMessageAdd##Kind##Table(KemCsConfDataParserMessage* message, bool full,                     \
                                              const KemCsConfDataParser##Kind##ListType* list)                     \
    {                                                                                                              \
        if (!message || !list || KemCsConfDataParserMessageGet##Kind##Table(message))                              \
            return false;                                                                                          \
        KemCsConfDataParser##Kind##TableType table;                                                                \
        if (!KemCsConfDataParser##Kind##TableTypeConstruct(&table, full ? 1 : 0, list, Alloc()))                   \
        {                                                                                                          \
            KEM_LOG_ERROR(KemCsConfDataGetLogCategory(), "ConfDataMessageAdd" #Kind                                \
                          "Table failed - ConfDataParser" #Kind "ListTypeSet" #Items " failed.");                \
            return false;                                                                                          \
        }                                                                                                          \
        const bool set = KemCsConfDataParserMessageSet##Kind##Table(message, &table) != nullptr;                   \
        KemCsConfDataParser##Kind##TableTypeDestruct(&table);                                                      \
        return set;                                                                                                \
    }
// Each use defines one complete function. It refuses to replace a table that is already there. The
// temporary table is destructed whether or not the set succeeded, and the caller keeps its list.
// Items only completes the log text: Camera with Cameras gives "ConfDataMessageAddCameraTable
// failed - ConfDataParserCameraListTypeSetCameras failed."
KEM_CS_CONF_DATA_ADD_TABLE(Camera, Cameras)
KEM_CS_CONF_DATA_ADD_TABLE(Recorder, Recorders)
KEM_CS_CONF_DATA_ADD_TABLE(Participant, Participants)
KEM_CS_CONF_DATA_ADD_TABLE(Router, Routers)
#undef KEM_CS_CONF_DATA_ADD_TABLE

// The list's items move into the message's table, without a copy; the list is left empty.
#define KEM_CS_CONF_DATA_TAKE_TABLE(Kind)                                                                           \
    bool KemCsConfDataMessageTake##Kind##Table(KemCsConfDataParserMessage* message, bool full,                    \
                                               KemCsConfDataParser##Kind##ListType* list)                         \
    {                                                                                                              \
        if (!message || !list || KemCsConfDataParserMessageGet##Kind##Table(message))                              \
            return false;                                                                                          \
        KemCsConfDataParser##Kind##TableType* table = &message->Kind##Table;                                       \
        KemCsConfDataParser##Kind##ListTypeXsdMoveElements(&table->Updates, list);                                 \
        list->allocator = table->Updates.allocator;                                                                \
        table->Full = full ? 1 : 0;                                                                                \
        KemCsConfDataParserMessageSetHas##Kind##Table(message, true);                                              \
        return true;                                                                                               \
    }
KEM_CS_CONF_DATA_TAKE_TABLE(Camera)
KEM_CS_CONF_DATA_TAKE_TABLE(Recorder)
KEM_CS_CONF_DATA_TAKE_TABLE(Participant)
KEM_CS_CONF_DATA_TAKE_TABLE(Router)
#undef KEM_CS_CONF_DATA_TAKE_TABLE

uint32_t KemCsConfDataMessageCameraListGetSize(const KemCsConfDataParserCameraListType* list)
{
    return list ? Count(&list->Cameras) : 0;
}
uint32_t KemCsConfDataMessageRecorderListGetSize(const KemCsConfDataParserRecorderListType* list)
{
    return list ? Count(&list->Recorders) : 0;
}
uint32_t KemCsConfDataMessageParticipantListGetSize(const KemCsConfDataParserParticipantListType* list)
{
    return list ? Count(&list->Participants) : 0;
}
uint32_t KemCsConfDataMessageRouterListGetSize(const KemCsConfDataParserRouterListType* list)
{
    return list ? Count(&list->Routers) : 0;
}

bool KemCsConfDataMessageCameraListGetInfo(const KemCsConfDataParserCameraListType* list, uint32_t index,
                                           KemCsConfDataDeviceInfo* info)
{
    return DeviceGetInfo<KemCsConfDataParserCameraType>(list, index, info);
}
bool KemCsConfDataMessageRecorderListGetInfo(const KemCsConfDataParserRecorderListType* list, uint32_t index,
                                             KemCsConfDataDeviceInfo* info)
{
    return DeviceGetInfo<KemCsConfDataParserRecorderType>(list, index, info);
}
bool KemCsConfDataMessageCameraListAdd(KemCsConfDataParserCameraListType* list, uint32_t infoType, const char* altId,
                                       const char* id, const char* name, const char* type, const char* control,
                                       const char* source, const char* status, const char* participantUri)
{
    return DeviceAdd<KemCsConfDataParserCameraType>(list, infoType, altId, id, name, type, control, source, status,
                                                    participantUri);
}
bool KemCsConfDataMessageRecorderListAdd(KemCsConfDataParserRecorderListType* list, uint32_t infoType,
                                         const char* altId, const char* id, const char* name, const char* type,
                                         const char* control, const char* source, const char* status,
                                         const char* participantUri)
{
    return DeviceAdd<KemCsConfDataParserRecorderType>(list, infoType, altId, id, name, type, control, source, status,
                                                      participantUri);
}
bool KemCsConfDataMessageCameraListRemove(KemCsConfDataParserCameraListType* list, uint32_t index)
{
    return DeviceRemove<KemCsConfDataParserCameraType>(list, index);
}
bool KemCsConfDataMessageRecorderListRemove(KemCsConfDataParserRecorderListType* list, uint32_t index)
{
    return DeviceRemove<KemCsConfDataParserRecorderType>(list, index);
}

// Numbers and texts are handed out as pointers so that null can mean absent. The arguments are
// checked before the first write, so info is untouched on false.
bool KemCsConfDataMessageParticipantListGetInfo(const KemCsConfDataParserParticipantListType* list, uint32_t index,
                                                KemCsConfDataParticipantInfo* info)
{
    if (!list || !info || index >= Count(&list->Participants))
        return false;
    // Stays valid only while the list is unchanged, as do the pointers into the item that are
    // stored in info.
    const KemCsConfDataParserParticipantType* p = list->Participants.begin + index;
    info->infoType = p->InfoType;
    info->altId = &p->AltId;
    info->endpointId = KemCsConfDataParserParticipantTypeGetEndpointId(p);
    info->userId = KemCsConfDataParserParticipantTypeGetUserId(p);
    const KemString* clientType = KemCsConfDataParserParticipantTypeGetClientType(p);
    const KemString* clearance = KemCsConfDataParserParticipantTypeGetClearance(p);
    const KemString* job = KemCsConfDataParserParticipantTypeGetJob(p);
    // The record holds texts, so there is no number in it to point at; the pointer goes to the
    // matching entry of the constant kValues instead, and outlives the list. "Guest" gives a
    // pointer to 1, an unlisted text a pointer to 0, an absent element null.
    info->clientType = clientType ? &kValues[KemCsConfDataParticipantTypeFromString(clientType)] : nullptr;
    info->clearance = clearance ? &kValues[KemCsConfDataParticipantClearanceFromString(clearance)] : nullptr;
    info->job = job ? &kValues[KemCsConfDataParticipantJobFromString(job)] : nullptr;
    // The three flags are pointers as well: null means the element is absent, which differs from a
    // pointer to 0.
    info->videoBlocked = KemCsConfDataParserParticipantTypeGetVideoBlocked(p);
    info->audioBlocked = KemCsConfDataParserParticipantTypeGetAudioBlocked(p);
    info->shareBlocked = KemCsConfDataParserParticipantTypeGetShareBlocked(p);
    info->participantUri = KemCsConfDataParserParticipantTypeGetParticipantUri(p);
    return true;
}

// Follows the same pattern as DeviceAdd: construct on the stack, set what was given, move into the
// list, destruct on failure. Only list and altId are required.
bool KemCsConfDataMessageParticipantListAdd(KemCsConfDataParserParticipantListType* list, uint32_t infoType,
                                            const char* altId, const char* endpointId, const char* userId,
                                            const uint32_t* clientType, const uint32_t* clearance,
                                            const uint32_t* job, const uint8_t* videoBlocked,
                                            const uint8_t* audioBlocked, const uint8_t* shareBlocked,
                                            const char* participantUri)
{
    if (!list || !altId)
        return false;
    KemCsConfDataParserParticipantType p;
    if (!KemCsConfDataParserParticipantTypeConstructCStr(&p, infoType, altId, Alloc()))
        return false;
    // Stops at the first setter that fails. The three numbers are written as texts: a clientType
    // of 1 becomes "Guest", and a clearance of 9 becomes "Unknown", which a reader maps back to 0.
    // An empty userId is still set, unlike an empty endpointId or participantUri.
    bool ok = (!endpointId || !*endpointId || KemCsConfDataParserParticipantTypeSetEndpointIdCStr(&p, endpointId)) &&
              (!participantUri || !*participantUri ||
               KemCsConfDataParserParticipantTypeSetParticipantUriCStr(&p, participantUri)) &&
              (!userId || KemCsConfDataParserParticipantTypeSetUserIdCStr(&p, userId)) &&
              (!clientType ||
               KemCsConfDataParserParticipantTypeSetClientTypeCStr(&p, KemCsConfDataParticipantTypeToString(*clientType))) &&
              (!clearance || KemCsConfDataParserParticipantTypeSetClearanceCStr(
                                 &p, KemCsConfDataParticipantClearanceToString(*clearance))) &&
              (!job || KemCsConfDataParserParticipantTypeSetJobCStr(&p, KemCsConfDataParticipantJobToString(*job)));
    if (ok)
    {
        // A flag that is not given stays absent from the item. A given one is reduced to 0 or 1,
        // so 5 is stored as 1.
        if (videoBlocked)
            KemCsConfDataParserParticipantTypeSetVideoBlocked(&p, *videoBlocked ? 1 : 0);
        if (audioBlocked)
            KemCsConfDataParserParticipantTypeSetAudioBlocked(&p, *audioBlocked ? 1 : 0);
        if (shareBlocked)
            KemCsConfDataParserParticipantTypeSetShareBlocked(&p, *shareBlocked ? 1 : 0);
        // The push is the last step that can fail, and it comes after the flags because p is left
        // empty once it has been moved.
        ok = KemXsdVectorMoveBack(&list->Participants, &p);
    }
    // Reached with a constructed p only, as a failed construct returned earlier. After a
    // successful push the list owns the contents, so p is not destructed.
    if (!ok)
        KemCsConfDataParserParticipantTypeDestruct(&p);
    if (ok)
        KemCsConfDataParserParticipantListTypeSetHasParticipants(list, true);
    return ok;
}

bool KemCsConfDataMessageParticipantListRemove(KemCsConfDataParserParticipantListType* list, uint32_t index)
{
    if (!list || index >= Count(&list->Participants))
        return false;
    // The bound check guarantees that begin + index is an existing item. Items behind it move, so
    // pointers obtained earlier from GetInfo must not be used afterwards.
    KemVector_KemCsConfDataParserParticipantTypeErase(&list->Participants, list->Participants.begin + index);
    return true;
}

namespace
{
// Function pointer types for the generated accessors, which let the router functions loop over the
// policies by index instead of repeating the code for each. A getter gives null for an absent
// policy.
typedef const KemCsConfDataParserOnJoinRequestType* (*PolicyGet)(const KemCsConfDataParserRouterType*);
typedef const KemCsConfDataParserOnJoinRequestType* (*PolicySet)(KemCsConfDataParserRouterType*,
                                                                 const KemCsConfDataParserOnJoinRequestType*);
// Indexed by the KemCsConfDataPolicy* values, so the order must match that enum: entry 0 is video
// block, entry 4 audio off. If KemCsConfDataPolicyCount grows without a new entry here, the code
// still compiles, but the missing entry is a null function pointer that the loop would call.
const PolicyGet kPolicyGet[KemCsConfDataPolicyCount] = {
    KemCsConfDataParserRouterTypeGetVideoBlockOnJoin, KemCsConfDataParserRouterTypeGetAudioBlockOnJoin,
    KemCsConfDataParserRouterTypeGetShareBlockOnJoin, KemCsConfDataParserRouterTypeGetVideoOffOnJoin,
    KemCsConfDataParserRouterTypeGetAudioOffOnJoin};
// Must keep the order of kPolicyGet. If the two differed, a policy added under one index would be
// read back under another.
const PolicySet kPolicySet[KemCsConfDataPolicyCount] = {
    KemCsConfDataParserRouterTypeSetVideoBlockOnJoin, KemCsConfDataParserRouterTypeSetAudioBlockOnJoin,
    KemCsConfDataParserRouterTypeSetShareBlockOnJoin, KemCsConfDataParserRouterTypeSetVideoOffOnJoin,
    KemCsConfDataParserRouterTypeSetAudioOffOnJoin};
} // namespace

bool KemCsConfDataMessageRouterListGetInfo(const KemCsConfDataParserRouterListType* list, uint32_t index,
                                           KemCsConfDataRouterInfo* info)
{
    if (!list || !info || index >= Count(&list->Routers))
        return false;
    const KemCsConfDataParserRouterType* r = list->Routers.begin + index;
    info->infoType = r->InfoType;
    info->routerId = &r->RouterId;
    // Writes each slot of both arrays, with null for an absent policy, so the caller need not
    // clear info beforehand.
    for (uint32_t i = 0; i < KemCsConfDataPolicyCount; ++i)
    {
        const KemCsConfDataParserOnJoinRequestType* policy = kPolicyGet[i](r);
        // Indication and age come from the same policy record, so they are either both null or
        // both set. An age that was not given when the item was added shows up as a pointer to 0,
        // not as null.
        info->indication[i] = policy ? &policy->Indication : nullptr;
        info->age[i] = policy ? &policy->Age : nullptr;
    }
    return true;
}

// Both arrays may be null as a whole, and so may their entries. Without an indication array the
// router is added with no policies.
bool KemCsConfDataMessageRouterListAdd(KemCsConfDataParserRouterListType* list, uint32_t infoType,
                                       const char* routerId, const uint32_t* const indication[KemCsConfDataPolicyCount],
                                       const int64_t* const age[KemCsConfDataPolicyCount])
{
    if (!list || !routerId)
        return false;
    KemCsConfDataParserRouterType r;
    if (!KemCsConfDataParserRouterTypeConstructCStr(&r, infoType, routerId, Alloc()))
        return false;
    bool ok = true;
    // The test of ok ends the loop at the first policy that fails; the router is then destructed
    // below and not added.
    for (uint32_t i = 0; ok && i < KemCsConfDataPolicyCount; ++i)
    {
        // The indication decides whether a policy is written. An age given without one is ignored:
        // with only indication[0] and age[1] set, just the video block policy is written, with age
        // 0.
        if (!indication || !indication[i])
            continue;
        KemCsConfDataParserOnJoinRequestType policy;
        // The condition groups as (age && age[i]), so the entry is read only if the array was
        // given, and it is dereferenced only if it is not null.
        ok = KemCsConfDataParserOnJoinRequestTypeConstruct(&policy, *indication[i], age && age[i] ? *age[i] : 0,
                                                           Alloc()) != nullptr;
        if (ok)
        {
            ok = kPolicySet[i](&r, &policy) != nullptr;
            // The local policy is destructed after the set, whether or not that succeeded. It
            // stays outside the case where its construct failed.
            KemCsConfDataParserOnJoinRequestTypeDestruct(&policy);
        }
    }
    // The push is skipped after an earlier failure, so a router with only some of its policies
    // never reaches the list.
    ok = ok && KemXsdVectorMoveBack(&list->Routers, &r);
    // A moved router belongs to the list; one that was not moved still owns its id and the
    // policies set so far and is destructed here.
    if (!ok)
        KemCsConfDataParserRouterTypeDestruct(&r);
    if (ok)
        KemCsConfDataParserRouterListTypeSetHasRouters(list, true);
    return ok;
}

// Works as the participant removal does: the bound is checked first, then the item is erased in
// place, and pointers from an earlier GetInfo are no longer valid.
bool KemCsConfDataMessageRouterListRemove(KemCsConfDataParserRouterListType* list, uint32_t index)
{
    if (!list || index >= Count(&list->Routers))
        return false;
    KemVector_KemCsConfDataParserRouterTypeErase(&list->Routers, list->Routers.begin + index);
    return true;
}
