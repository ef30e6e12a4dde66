// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Cmcp/KemSchemaMessages.h"

#include "Os/KemOs.h"
#include "Xml/KemXmlParser.h"
#include "Xml/KemXsd.h"

namespace
{

bool SchemaParserInitialize()
{
    return KemXsdGetLogCategory() >= 0;
}

KemInitTableEntry g_table[KEM_SCHEMA_MESSAGES_DEPENDENCIES] = {
    // The version-tag and media-description module has nothing to start yet.
    {nullptr, nullptr},
    {KemOsInitialize, KemOsUninitialize},
    {KemXmlParserCategoriesInitialize, nullptr},
    {SchemaParserInitialize, nullptr},
};
int g_counter = 0;

} // namespace

bool KemSchemaMessagesInitialize()
{
    return KemInitTableInitializeCounted(g_table, KEM_SCHEMA_MESSAGES_DEPENDENCIES, &g_counter);
}

void KemSchemaMessagesUninitialize()
{
    KemInitTableUninitializeCounted(g_table, KEM_SCHEMA_MESSAGES_DEPENDENCIES, &g_counter);
}

KemInitTableEntry* KemSchemaMessagesTable()
{
    return g_table;
}

int KemSchemaMessagesUses()
{
    return g_counter;
}
