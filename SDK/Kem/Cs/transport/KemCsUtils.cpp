// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cs/transport/KemCsUtils.h"

#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Cs/transport/KemCsTlsCert.h"
#include "Transport/KemTransport.h"

namespace
{

const KemInitTableEntry kTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {KemTransportInitialize, KemTransportUninitialize},
    {KemCsOpenSslInitialize, KemCsOpenSslUninitialize},
};
const size_t kTableSize = sizeof kTable / sizeof kTable[0];

int g_counter = 0;
int g_category = -1;
uint32_t g_version = 0;
KemString g_releaseName;
bool g_hasReleaseName = false;

bool BuildReleaseName(const char* tag)
{
    static const char kKeyword[] = "$Name: ";
    const size_t length = strlen(tag);
    if (length >= 10 && strncmp(tag, kKeyword, 7) == 0)
        return KemStringConstructCStrLen(&g_releaseName, tag + 7, uint32_t(length - 9), KemAllocatorGetDefault()) !=
               nullptr;
    if (!KemStringConstructCStr(&g_releaseName, "RELEASE_", KemAllocatorGetDefault()))
        return false;
    for (const char* p = tag; *p; ++p)
        if (!KemStringAppendChar(&g_releaseName, *p == '.' ? '_' : *p))
        {
            KemStringDestruct(&g_releaseName);
            return false;
        }
    return true;
}

} // namespace

bool KemCsUtilsInitialize()
{
    if (g_counter > 0)
    {
        ++g_counter;
        return true;
    }
    if (!KemInitTableInitialize(kTable, kTableSize))
        return false;
    int category = KemLogRegisterCategory("KemCsUtils", "Conference Server Utils");
    uint32_t version = 0;
    if (category < 0 || !KemUtilsParseVersionTag(KEM_UTILS_BUILD_TAG, &version) ||
        !BuildReleaseName(KEM_UTILS_BUILD_TAG))
    {
        KemInitTableUninitialize(kTable, kTableSize);
        return false;
    }
    g_category = category;
    g_version = version;
    g_hasReleaseName = true;
    g_counter = 1;
    return true;
}

void KemCsUtilsUninitialize()
{
    if (g_counter <= 0)
        return;
    if (--g_counter > 0)
        return;
    KemStringDestruct(&g_releaseName);
    g_hasReleaseName = false;
    KemInitTableUninitialize(kTable, kTableSize);
}

int KemCsUtilsGetLogCategory() { return g_category; }

uint32_t KemCsUtilsGetVersion() { return g_version; }

const KemString* KemCsUtilsGetReleaseName()
{
    static const KemString* const empty = [] {
        static KemString s;
        KemStringConstructDefault(&s, KemAllocatorGetDefault());
        return &s;
    }();
    return g_hasReleaseName ? &g_releaseName : empty;
}
