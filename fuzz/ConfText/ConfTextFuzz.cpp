// Fuzz target of the received conference texts: the first byte chooses broadcast or private,
// the rest up to a NUL is the sender, what follows the text. Every record handed to the
// application has its fixed size and terminated fields.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Fecc/AppFecc.h"

namespace
{

void KemFuzzCheck(bool ok)
{
    if (!ok)
        abort();
}

void OnOut(void*, uint32_t event, const void* record, uint32_t size)
{
    if (event == ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT || event == ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT)
    {
        KemFuzzCheck(size == sizeof(ZivraClientChatRecord));
        const ZivraClientChatRecord* r = static_cast<const ZivraClientChatRecord*>(record);
        KemFuzzCheck(memchr(r->senderUri, 0, sizeof r->senderUri) && memchr(r->text, 0, sizeof r->text));
    }
    else if (event == ZIVRA_CLIENT_OUT_EVENT_GROUP_COMMAND || event == ZIVRA_CLIENT_OUT_EVENT_PRIVATE_COMMAND)
    {
        KemFuzzCheck(size == sizeof(ZivraClientCommandRecord));
        const ZivraClientCommandRecord* r = static_cast<const ZivraClientCommandRecord*>(record);
        KemFuzzCheck(memchr(r->senderUri, 0, sizeof r->senderUri) && memchr(r->text, 0, sizeof r->text) &&
                     memchr(r->senderName, 0, sizeof r->senderName));
    }
}

uint32_t People(void*, AppFeccParticipant* out, uint32_t max)
{
    if (max == 0)
        return 0;
    memset(out, 0, sizeof *out);
    strcpy(out->uri, "sip:known@x");
    memset(out->displayName, 0xC3, sizeof out->displayName - 1); // a name cut inside a character
    return 1;
}

bool Start()
{
    static KemTimerManager tm;
    KemTimerManagerConstruct(&tm, 4, 1, KemAllocatorGetDefault());
    AppFeccServices s{};
    s.localEndpointId = [](void*) { return "me-0001"; };
    s.sendOutEvent = OnOut;
    s.getParticipants = People;
    AppFeccConfClientInit(&s, &tm, KemAllocatorGetDefault());
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    (void)started;
    if (size == 0 || size > 16384)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t cut = input.find('\0');
    const std::string sender = input.substr(0, cut);
    const std::string text = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    AppFeccOnTextMessage(sender.c_str(), text.c_str(), data[0] & 1);
    return 0;
}
