// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The local helper's events on the event thread (browser sign-in, guest link, quit) and the
// approved web domains kept in the protected part of the configuration.
#include "app/AppLogic/AppLogicSignInInternal.h"

using namespace applogic_account;

namespace
{

// The approved-domain slot a new domain goes to once the list is full: the slots are reused in
// turn, oldest first, so no single slot is overwritten again and again. The turn is kept in
// memory for the run; a new run starts again at slot 0.
std::atomic<uint32_t> g_nextReplaced{0};

} // namespace

bool IsDomainInApprovedList(AppLogic* logic, char* domain)
{
    AppConfiguration* c = Config(logic);
    if (!c || !domain)
        return false;
    const uint32_t count = AppConfigurationGetApprovedDomainCount(c);
    if (count == 0)
        return false;
    if (char* colon = strchr(domain, ':'))
        *colon = '\0';
    char slot[APP_PROTECTED_DOMAIN_SIZE];
    for (uint32_t i = 0; i < count; ++i)
    {
        AppConfigurationGetApprovedDomainNamesListAt(c, i, slot, sizeof(slot));
        if (strcmp(slot, domain) == 0)
            return true;
    }
    return false;
}

void IsApprovedDomain(AppLogic* logic, ZivraClientPrivateRequestIsApprovedDomain* record)
{
    if (!record)
        return;
    record->domain[sizeof(record->domain) - 1] = '\0';
    KEM_LOG_INFO(ACC_CAT, "Verifying domain %s", record->domain);
    record->approved = record->domain[0] && IsDomainInApprovedList(logic, record->domain) ? 1 : 0;
    KEM_LOG_INFO(ACC_CAT, record->approved ? "Domain %s is approved." : "Domain %s is NOT approved.", record->domain);
}

void SaveApprovedDomain(AppLogic* logic, const char* domain)
{
    AppConfiguration* c = Config(logic);
    if (!c || !domain || !domain[0])
        return;
    char text[257];
    Copy(text, sizeof(text), domain);
    if (IsDomainInApprovedList(logic, text) || !text[0])
        return;
    const uint32_t count = AppConfigurationGetApprovedDomainCount(c);
    const uint32_t slot = count < APP_PROTECTED_DOMAIN_COUNT ? count : g_nextReplaced.fetch_add(1) % APP_PROTECTED_DOMAIN_COUNT;
    if (!AppConfigurationSetApprovedDomainNamesListAt(c, text, slot))
        KEM_LOG_ERROR(ACC_CAT, "SetBinaryField() returned error!");
    KEM_LOG_DEBUG(ACC_CAT, "Domain %s is added to whitelist.", text);
}

void OnHelperEvent(int32_t event, AppLogic* logic, const void* payload, uint32_t size)
{
    switch (event)
    {
    case 0:
    {
        KEM_LOG_DEBUG(ACC_CAT, "Received browser signin - APP_HELPEREVENT_SIGNIN");
        const int32_t state = logic->loginState.load();
        if (!payload || size < sizeof(ZivraClientInEventSignIn))
        {
            KEM_LOG_WARNING(ACC_CAT, "Invalid helper message received is ignored");
            return;
        }
        if (state != 1)
        {
            KEM_LOG_INFO(ACC_CAT, "Received browser signin is ignored while user signin (state = %d) is in progress",
                         (int)state);
            return;
        }
        logic->loginState.store(11);
        LogicSignIn(logic, static_cast<const ZivraClientInEventSignIn*>(payload), 2);
        logic->loginState.store(1);
        break;
    }
    case 1:
        KEM_LOG_DEBUG(ACC_CAT, "Received APP_HELPEREVENT_CLIENT_LINK");
        if (payload && size >= sizeof(ZivraClientPrivateOutEventGuestConferenceBeginPrompt))
            SendOut(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT, payload,
                    sizeof(ZivraClientPrivateOutEventGuestConferenceBeginPrompt));
        break;
    case 2:
        KEM_LOG_DEBUG(ACC_CAT, "Received APP_HELPEREVENT_QUIT");
        SendOut(logic, ZIVRA_CLIENT_OUT_EVENT_APP_EXIT, nullptr, 0);
        break;
    case 3:
        KEM_LOG_DEBUG(ACC_CAT, "Received APP_HELPEREVENT_PING");
        break;
    case 4:
        KEM_LOG_DEBUG(ACC_CAT, "Received APP_HELPEREVENT_ECHO");
        break;
    default:
        KEM_LOG_WARNING(ACC_CAT, "Got an unhandled AppHelperEvent!");
        break;
    }
}

int AppLogicRequestIsApprovedDomain(AppLogic* logic, void* data, uint32_t size)
{
    if (size != sizeof(ZivraClientPrivateRequestIsApprovedDomain))
        return 2;
    IsApprovedDomain(logic, static_cast<ZivraClientPrivateRequestIsApprovedDomain*>(data));
    return 0;
}

int AppLogicRequestSaveApprovedDomain(AppLogic* logic, void* data, uint32_t size)
{
    if (!data || size == 0)
        return 2;
    char text[257];
    Copy(text, sizeof(text) < size + 1 ? sizeof(text) : size + 1, static_cast<const char*>(data));
    SaveApprovedDomain(logic, text);
    return 0;
}

int AppLogicRequestSetEnableClientLink(AppLogic* logic, void* data, uint32_t size)
{
    if (size != 1)
        return 2;
    logic->account.clientLinkEnabled.store(*static_cast<uint8_t*>(data) ? 1 : 0);
    return 0;
}
