// What the SOAP client's operation files share: the common shape of an operation (request,
// exchange, head fields, answer or fault) and the pieces of request documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Os/KemLog.h"
#include "app/Portal/AppZcsoapClient.h"
#include "app/Portal/AppZcsoapConferenceOperations.h"
#include "app/Portal/AppZcsoapOperations.h"

int AppZcsoapClientLogCategory();

// How an operation treats the exchange's outcome.
enum class AppZcsoapVariant
{
    Standard,  // another status: the fault's text gives the result
    Redirect,  // as Standard, and a 302's Location goes to the record's redirect field
    Detail,    // another status: the fault's detail gives the fault kind and the result
    Unchecked, // the answer (empty when none came) goes straight to the reader
    // another status: the fault maps the result word (kept, outcome 2001) unless the answer
    // still reads, which gives 1000 and the status
    ConferenceWide
};

typedef bool (*AppZcsoapGenerator)(const AppZcsoapClient* client, const void* record, KemString* out);
typedef bool (*AppZcsoapReader)(AppZcsoapClient* client, const char* text, void* record);

struct AppZcsoapOperation
{
    const char* action;
    const char* generatorName;
    const char* readerName;
    AppZcsoapVariant variant;
    AppZcsoapGenerator generate;
    AppZcsoapReader read;
    // The record's result word and fault kind (Detail only), or null when it has none. The
    // records are packed, so these are written byte-wise.
    void* result = nullptr;
    void* faultKind = nullptr;
    char* redirect = nullptr; // Redirect only
    size_t redirectSize = 0;
    bool readFault = true;            // false: after another status only the status is kept
    bool resultOnFailureOnly = false; // success leaves the result word as the caller preset it
    bool keepResultOnStackFailure = false;
};

// Runs one operation in the common shape; returns its outcome.
uint32_t AppZcsoapRun(AppZcsoapClient* client, const AppZcsoapOperation& op, AppZcsoapRecordHead* head, void* record);

// AppZcsoapRun for a record with a result word; with a fault kind too when op maps details.
template <typename Record>
uint32_t AppZcsoapRunWithResult(AppZcsoapClient* client, AppZcsoapOperation op, Record* record)
{
    op.result = &record->result;
    return AppZcsoapRun(client, op, &record->head, record);
}
template <typename Record>
uint32_t AppZcsoapRunWithFault(AppZcsoapClient* client, AppZcsoapOperation op, Record* record)
{
    op.faultKind = &record->faultKind;
    return AppZcsoapRunWithResult(client, op, record);
}

// The XML declaration, the Envelope line (versioned when version is not empty), the empty
// header when asked, "<soapenv:Body>" and, when element is given, the request's start tag.
bool AppZcsoapBeginRequest(KemString* out, const char* prefix, const char* version, bool header, const char* element);
// A request element without children: "<prefix:element/>" on a line of its own. Never with
// white space inside, which a portal that validates requests refuses in an empty element.
bool AppZcsoapAppendEmptyElement(KemString* out, const char* prefix, const char* element);
// A whole request whose element has no children, written as an empty element.
bool AppZcsoapEmptyRequest(KemString* out, const char* prefix, const char* version, bool header, const char* element);
// indent and the request's end tag (or, without element, a line holding indent when it is not
// empty), then the Body and Envelope ends.
bool AppZcsoapEndRequest(KemString* out, const char* indent, const char* prefix, const char* element);

// Copies text (null or absent as empty) cut to the field.
void AppZcsoapCopyText(char* field, size_t size, const char* text);
#define APP_ZCSOAP_COPY(field, text) AppZcsoapCopyText(field, sizeof(field), text)

// Decodes text and hands the expected answer element to copy; logs and fails on an
// unreadable answer or another element ("<kindName>() returned error!").
template <typename T, typename Copy>
bool AppZcsoapReadAnswer(AppZcsoapClient* client, const char* text, const T* (*get)(const ZcsoapResponses*),
                         const char* kindName, Copy copy)
{
    ZcsoapResponseBody* body = nullptr;
    if (!ParseResponse(text, client->allocator, &body))
    {
        KEM_LOG_ERROR(AppZcsoapClientLogCategory(), "ParseResponse() returned error!");
        return false;
    }
    const T* answer = get(&body->Body);
    bool ok = false;
    if (!answer)
        KEM_LOG_ERROR(AppZcsoapClientLogCategory(), "%s() returned error!", kindName);
    else
        ok = copy(answer);
    ZcsoapResponseBodyDelete(body);
    return ok;
}

// True when an answer's OK element reads exactly "OK".
inline bool AppZcsoapIsOk(const KemString* ok)
{
    return ok && KemStringGetLength(ok) == 2 && memcmp(KemStringGetCStr(ok), "OK", 2) == 0;
}

// An operation description from its action, generator, reader and variant.
#define APP_ZCSOAP_OPERATION(action, generator, reader, variant)                                                       \
    AppZcsoapOperation                                                                                                 \
    {                                                                                                                  \
        action, #generator, #reader, variant, &generator, &reader                                                      \
    }

// A reader that accepts the Element answer only when its OK element reads "OK".
#define APP_ZCSOAP_OK_READER(Function, Element, KindName)                                                              \
    bool Function(AppZcsoapClient* client, const char* text, void*)                                                    \
    {                                                                                                                  \
        return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGet##Element, KindName,                               \
                                   [](const auto* a) { return AppZcsoapIsOk(&a->OK); });                               \
    }

// A reader that accepts any Element answer.
#define APP_ZCSOAP_ANY_READER(Function, Element, KindName)                                                             \
    bool Function(AppZcsoapClient* client, const char* text, void*)                                                    \
    {                                                                                                                  \
        return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGet##Element, KindName,                               \
                                   [](const auto*) { return true; });                                                  \
    }

// Defines the operation Name on Record in the common shape.
#define APP_ZCSOAP_DEFINE(Name, Record, action, generator, reader, variant)                                            \
    uint32_t Name(AppZcsoapClient* client, Record* record)                                                             \
    {                                                                                                                  \
        return AppZcsoapRunRecord(client, record, APP_ZCSOAP_OPERATION(action, generator, reader, variant));           \
    }

// AppZcsoapRunWithResult for records of either head.
template <typename Record> uint32_t AppZcsoapRunRecord(AppZcsoapClient* client, Record* record, AppZcsoapOperation op)
{
    op.result = &record->result;
    if constexpr (std::is_same_v<decltype(record->head), AppZcsoapRecordHead>)
        return AppZcsoapRun(client, op, &record->head, record);
    else
    {
        // The moderation head orders its words apart; the runner fills a common one.
        AppZcsoapRecordHead head = {record->head.requestType, record->head.sequenceNumber, record->head.pluginResult,
                                    record->head.httpStatus, record->head.requestTag};
        const uint32_t outcome = AppZcsoapRun(client, op, &head, record);
        record->head.pluginResult = head.pluginResult;
        record->head.httpStatus = head.httpStatus;
        return outcome;
    }
}
