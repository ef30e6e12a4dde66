// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "app/AppLogic/AppLogicPortalDataCache.h"

#include "app/PortalCache/ZivraClientPortalDataCache.h"

void AppLogicPortalDataCacheOnInEvent(void* logic, const void* payload, uint32_t size)
{
    PortalDataCacheProcessEvent(logic, payload, size);
}

void AppLogicPortalDataCacheStop(void* logic)
{
    PortalDataCacheDestroyAll(logic);
}
