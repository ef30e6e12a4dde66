/*
 * Each conversion walks its source list once, builds a temporary element on the target vector's
 * allocator, pushes it and destructs it, while one flag remembers whether any element failed.
 */
#include "Signaling/KemPresenceIdentities.h"

bool KemProtocolIdentitiesToProperties(const KemVector_KemProtocolIdentity* identities,
                                       KemVector_KemProperty* properties)
{
    if (!identities || !properties)
        return false;
    bool all = true;
    for (const KemProtocolIdentity* i = identities->begin; i != identities->end; ++i)
    {
        KemProperty property;
        if (!KemPropertyConstructFromStrings(&property, &i->name, &i->version, properties->allocator))
        {
            // Nothing was constructed, so no destruct follows.
            all = false;
            continue;
        }
        // The push stands before the && so that it still runs after an earlier element failed; the
        // other way round, one failure would skip all later elements.
        all = KemVector_KemPropertyPushBack(properties, &property) && all;
        KemPropertyDestruct(&property);
    }
    return all;
}

bool KemPropertiesToProtocolIdentities(const KemVector_KemProperty* properties,
                                       KemVector_KemProtocolIdentity* identities)
{
    if (!properties || !identities)
        return false;
    bool all = true;
    for (const KemProperty* p = properties->begin; p != properties->end; ++p)
    {
        KemProtocolIdentity identity;
        if (!KemProtocolIdentityConstruct(&identity, &p->name, &p->value, identities->allocator))
        {
            all = false;
            continue;
        }
        all = KemVector_KemProtocolIdentityPushBack(identities, &identity) && all;
        KemProtocolIdentityDestruct(&identity);
    }
    return all;
}
