// What the account files of the application logic share among themselves.
#pragma once

#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemString.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicAccount.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLog.h"

namespace applogic_account
{

// Copies at most size - 1 bytes of text (null is "") and terminates.
inline void Copy(char* out, size_t size, const char* text)
{
    if (!size)
        return;
    size_t n = text ? strnlen(text, size - 1) : 0;
    if (n)
        memmove(out, text, n);
    out[n] = '\0';
}

// A user name in the log's safe form (obfuscated when the log asks for it).
struct LogName
{
    char text[96];
    explicit LogName(const char* name)
    {
        text[0] = '\0';
        KemString in, out;
        if (!KemStringConstructCStr(&in, name ? name : "", KemAllocatorGetDefault()))
            return;
        if (KemStringConstructDefault(&out, KemAllocatorGetDefault()))
        {
            if (KemLogObfuscate(&in, &out))
                Copy(text, sizeof(text), KemStringGetCStr(&out));
            KemStringDestruct(&out);
        }
        KemStringDestruct(&in);
    }
};

// The configuration record (null before the client start attached one).
inline AppConfiguration* Config(AppLogic* logic)
{
    return logic ? logic->account.configuration : nullptr;
}

// A text field of the configuration read into a local buffer.
template <size_t N> struct Field
{
    char text[N];
    template <typename Getter> Field(AppConfiguration* c, Getter get)
    {
        text[0] = '\0';
        if (c)
            get(c, text, (uint32_t)N);
    }
    ~Field() { KemMemoryWipe(text, sizeof(text)); }
};

bool GuestCurrent(AppLogic* logic);
void SendOut(AppLogic* logic, uint32_t event, const void* record, uint32_t size);
void ClearSelfAccount(AppLogic* logic);
void StopPortalCaches(AppLogic* logic);
// Makes a portal request with the current portal address, user name and password.
bool PortalRequest(AppLogic* logic, int32_t type, void* input, void (*callback)(void*, uint32_t, const void*, uint32_t));
// Releases a portal request that waits for the manager (once); a cancel also marks the wait
// cancelled.
void ReleaseLoginWaiter(AppLogic* logic, bool cancelled = false);
// Ends the bind-user monitor's wait early.
void EndBindMonitorWait(AppLogic* logic);
void MonitorBindUserFromPortal(AppLogic* logic);
void JoinMonitorThread(const void* payload, uint32_t size);
void Logout(AppLogic* logic);
// The manager address in use (the guest record's, else the configured one).
void ManagerAddressInUse(AppLogic* logic, char* out, uint32_t size);
// The stored challenge response, wiped.
void ClearChallengeResponse(AppLogic* logic);
bool UserBound(AppLogic* logic);
void LogicReconnectSignedInUser(AppLogic* logic);
void OnPortalService(AppLogic* logic, const void* payload, uint32_t size);
// The portal request layer's answer of a portal service (request thread): OUT 3000.
void AppLogicPortalServiceResponse(void* logic, uint32_t event, const void* payload, uint32_t size);
// The portal's answer of a moderator's conference control (request thread): OUT 2855 for all
// participants, 2856 for one; the callback of the control requests the conference logic makes.
void AppLogicConferenceControlResponse(void* logic, uint32_t event, const void* payload, uint32_t size);
// IN 5020: the portal's login-type request on the record's address; OUT 4020 answers it.
void OnGuiIsPortalAvailable(AppLogic* logic, const void* payload, uint32_t size);
void OnGuiLectureClearRaiseHand(AppLogic* logic, const void* payload, uint32_t size);
// Joins and frees the user-credential report thread: the one a payload (its end event) names
// when it is the current one, or with no payload whatever report is left (at stop).
void JoinCredentialReport(AppLogic* logic, const void* payload, uint32_t size);

} // namespace applogic_account

#define ACC_CAT AppLogCategory()
