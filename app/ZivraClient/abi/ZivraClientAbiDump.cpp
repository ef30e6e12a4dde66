// ZivraClientAbiDump: prints the client API's binary layout as one JSON object:
//   {"records": {"<type>": {"size": n, "fields": {"<field>": [offset, size], ...}}, ...},
//    "numbers": {"<NAME>": value, ...}}
// The sizes and offsets are the compiler's (sizeof, offsetof), not the ones the layout lists
// expect, so a reader comparing them with its own description of the records checks both.
#include <cstdio>

#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"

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
#undef ZIVRA_CLIENT_RECORD
#undef ZIVRA_CLIENT_FIELD
    std::printf("}}},\n\"numbers\": {");
#define ZIVRA_CLIENT_NUMBER(name) Number(#name, static_cast<long long>(name));
#include "ZivraClientAbiNumbers.inc"
#undef ZIVRA_CLIENT_NUMBER
    std::printf("}}\n");
    return 0;
}
