// Fuzz target of the plug-in list: any bytes as ZivraClient.ini give a list (or none) whose
// split names are never empty and hold no ';'; names with a path never pass as bare names.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/ZivraClient/ZivraClientInternal.h"

namespace
{
std::string g_folder;

void RemoveFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(g_folder, ignored);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65536)
        return 0;
    if (g_folder.empty())
    {
        char pattern[] = "/tmp/zivra-plugin-list-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        g_folder = std::string(pattern) + "/";
        std::atexit(&RemoveFolder);
    }
    {
        std::ofstream ini(g_folder + "ZivraClient.ini", std::ios::binary | std::ios::trunc);
        ini.write(reinterpret_cast<const char*>(data), (std::streamsize)size);
    }
    std::string list;
    getPluginList(list, g_folder);
    for (const std::string& name : EventDistributorSplitList(list))
    {
        if (name.empty() || name.find(';') != std::string::npos)
            abort();
        if (EventDistributorIsBareName(name) && (name.find('/') != std::string::npos || name[0] == '.'))
            abort();
    }
    return 0;
}
