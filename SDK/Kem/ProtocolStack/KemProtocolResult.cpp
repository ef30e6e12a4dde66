/*
 * Names result codes by a linear search in a constant table and judges success by range alone. The
 * two answers are independent: 250 is a success, yet its name is "Unknown error" because the table
 * has no such entry.
 */
#include "ProtocolStack/KemProtocolResult.h"

namespace
{
struct Name
{
    int32_t code;
    const char* name;
};

constexpr Name kNames[] = {
    {200, "OK"},
    {400, "Misc. Client Error"},
    {401, "Version not supported"},
    {402, "Protocol violation"},
    {403, "Permission denied"},
    {404, "Unknown dialog"},
    {405, "Dialog terminating"},
    {407, "Invalid state"},
    {408, "Interval too brief"},
    {420, "Capabilities not supported"},
    {421, "Update already in progress"},
    {470, "Unknown package"},
    {471, "Package syntax error"},
    {472, "Unknown resource"},
    {500, "Misc. server error"},
    {501, "Not implemented"},
    {502, "Shutting down"},
    {503, "Out of resources"},
    {504, "No cryptographic support"},
    {520, "Busy"},
    {521, "Glare"},
};
} // namespace

const char* KemProtocolResultToString(int32_t result)
{
    // The codes in the table are distinct, so the order of entries does not change the result.
    for (const Name& n : kNames)
        if (n.code == result)
            return n.name;
    return "Unknown error";
}

bool KemProtocolResultIsSuccess(int32_t result)
{
    return result >= 200 && result < 300;
}
