// ZivraClientAbiDump: prints the client API's binary layout as one JSON object:
//   {"records": {"<type>": {"size": n, "fields": {"<field>": [offset, size], ...}}, ...},
//    "numbers": {"<NAME>": value, ...},
//    "requests": [[number, "name", size, "rule", "owner or empty"], ...], "private_requests": [...]}
// The sizes and offsets are the compiler's (sizeof, offsetof), not the ones the layout lists
// expect, so a reader comparing them with its own description of the records checks both.
#include <cstdio>

#include "ZivraClient.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogicRequests.h"

namespace
{
bool firstRecord = true;
bool firstField = true;

void Record(const char* name, size_t size)
{
    std::printf("%s\n  \"%s\": {\"size\": %zu, \"fields\": {", firstRecord ? "" : "}},", name, size);
    firstRecord = false;
    firstField = true;
}

void Field(const char* name, size_t offset, size_t size)
{
    std::printf("%s\"%s\": [%zu, %zu]", firstField ? "" : ", ", name, offset, size);
    firstField = false;
}

bool firstNumber = true;
void Number(const char* name, long long value)
{
    std::printf("%s\n  \"%s\": %lld", firstNumber ? "" : ",", name, value);
    firstNumber = false;
}
} // namespace

int main()
{
    std::printf("{\"records\": {");
#define ZIVRA_CLIENT_RECORD(T, size) Record(#T, sizeof(T));
#define ZIVRA_CLIENT_FIELD(T, f, offset) Field(#f, offsetof(T, f), sizeof(static_cast<T*>(nullptr)->f));
#include "ZivraClientEventsLayout.h"
#include "ZivraClientRequestsLayout.h"
    // The records of the entry points themselves.
    ZIVRA_CLIENT_RECORD(ZivraClientLogSettings, 40)
    ZIVRA_CLIENT_FIELD(ZivraClientLogSettings, levelsAndCategories, 0)
    ZIVRA_CLIENT_FIELD(ZivraClientLogSettings, logSize, 8)
    ZIVRA_CLIENT_FIELD(ZivraClientLogSettings, dataDirectory, 16)
    ZIVRA_CLIENT_FIELD(ZivraClientLogSettings, filePrefix, 24)
    ZIVRA_CLIENT_FIELD(ZivraClientLogSettings, reserved, 32)
    ZIVRA_CLIENT_RECORD(ZivraClientStartParams, 80)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, appDataSubPath, 0)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, registryKey, 8)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, productName, 16)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, buildTag, 24)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, productFolder, 32)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, companyFolder, 40)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, certificateDirectory, 48)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, baseCertificateDirectory, 56)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, helperPort, 64)
    ZIVRA_CLIENT_FIELD(ZivraClientStartParams, argv, 72)
#undef ZIVRA_CLIENT_RECORD
#undef ZIVRA_CLIENT_FIELD
    std::printf("}}},\n\"numbers\": {");
#define ZIVRA_CLIENT_NUMBER(name) Number(#name, static_cast<long long>(name));
#include "ZivraClientAbiNumbers.inc"
#undef ZIVRA_CLIENT_NUMBER
    std::printf("},\n");
    // The request tables the library dispatches from.
    const char* const rules[] = {"exact", "at_least", "any", "text", "none"};
    const char* const keys[] = {"requests", "private_requests"};
    for (int t = 0; t < 2; ++t)
    {
        size_t count = 0;
        const AppRequestRow* rows = t == 0 ? AppLogicGetRequestTable(&count) : AppLogicGetPrivateRequestTable(&count);
        std::printf("\"%s\": [", keys[t]);
        for (size_t i = 0; i < count; ++i)
            std::printf("%s\n  [%d, \"%s\", %u, \"%s\", \"%s\"]", i ? "," : "", rows[i].number, rows[i].name,
                        rows[i].size, rules[rows[i].rule], rows[i].owner ? rows[i].owner : "");
        std::printf("]%s\n", t == 0 ? "," : "");
    }
    std::printf("}\n");
    return 0;
}
