// Machine information: the operating-system code and version text, and the system model
// from the firmware's vendor and product names.
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "Os/KemLog.h"
#include "ZivraClient.h"
#include "app/Config/AppLog.h"
#include "app/ZivraClient/ZivraClientInternal.h"

namespace
{

constexpr uint32_t kOsLinux = 13;
constexpr size_t kModelSize = 24;
constexpr size_t kValueLimit = 511;

std::mutex g_rootLock;
std::string g_root;

std::string Root()
{
    std::lock_guard<std::mutex> hold(g_rootLock);
    return g_root;
}

enum class Read
{
    Ok,
    Missing,
    TooBig
};

// One firmware text: the file's first line without trailing blanks.
Read ReadValue(const std::string& path, std::string& out, size_t* size)
{
    out.clear();
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return Read::Missing;
    char buffer[kValueLimit + 2];
    size_t n = fread(buffer, 1, sizeof(buffer), f);
    fclose(f);
    *size = n;
    if (n > kValueLimit)
        return Read::TooBig;
    out.assign(buffer, n);
    size_t end = out.find('\n');
    if (end != std::string::npos)
        out.resize(end);
    while (!out.empty() && (out.back() == ' ' || out.back() == '\r' || out.back() == '\t'))
        out.pop_back();
    return out.empty() ? Read::Missing : Read::Ok;
}

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most U+10FFFF).
bool ValidUtf8(const std::string& text)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end)
    {
        unsigned c = *p;
        size_t extra;
        uint32_t value;
        if (c < 0x80)
        {
            ++p;
            continue;
        }
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1, value = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF)
            extra = 2, value = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4)
            extra = 3, value = c & 0x07;
        else
            return false;
        if ((size_t)(end - p) <= extra)
            return false;
        for (size_t i = 1; i <= extra; ++i)
        {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (extra == 3 && (value < 0x10000 || value > 0x10FFFF)))
            return false;
        p += extra + 1;
    }
    return true;
}

// Appends as much of piece as keeps text within limit bytes, never splitting a character.
void AppendBounded(std::string& text, const std::string& piece, size_t limit)
{
    if (text.size() >= limit)
        return;
    size_t room = limit - text.size();
    if (piece.size() <= room)
    {
        text += piece;
        return;
    }
    size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(piece[cut]) & 0xC0) == 0x80)
        --cut;
    text.append(piece, 0, cut);
}

} // namespace

void ZivraClientMachineInformationSetRoot(const char* root)
{
    std::lock_guard<std::mutex> hold(g_rootLock);
    g_root = root ? root : "";
}

std::string ZivraClientMachineInformationGetVersionText()
{
    std::string text;
    struct utsname name;
    if (uname(&name) == 0)
        text = std::string(name.sysname) + " " + name.release + " " + name.machine;
    std::string release;
    if (FILE* f = fopen((Root() + "/etc/os-release").c_str(), "r"))
    {
        char line[512];
        while (fgets(line, sizeof(line), f))
        {
            if (strncmp(line, "PRETTY_NAME=", 12) != 0)
                continue;
            release = line + 12;
            while (!release.empty() && (release.back() == '\n' || release.back() == '\r'))
                release.pop_back();
            if (release.size() >= 2 && (release.front() == '"' || release.front() == '\'') &&
                release.back() == release.front())
                release = release.substr(1, release.size() - 2);
            break;
        }
        fclose(f);
    }
    if (!release.empty())
        text += (text.empty() ? "" : ", ") + release;
    return text;
}

extern "C" uint32_t ZivraClientMachineInformationGetOsVersion(void)
{
    KEM_LOG_INFO(AppLogCategory(), "OS Version = %s", ZivraClientMachineInformationGetVersionText().c_str());
    return kOsLinux;
}

extern "C" bool ZivraClientMachineInformationGetSystsemModel(char* buffer, uint32_t length)
{
    if (!buffer || length < kModelSize)
        return false;
    const std::string folder = Root() + "/sys/class/dmi/id/";
    std::string vendor, product;
    size_t size = 0;
    Read vendorRead = ReadValue(folder + "sys_vendor", vendor, &size);
    if (vendorRead == Read::TooBig)
        KEM_LOG_ERROR(AppLogCategory(), "SystemManufacturer data size too big = %i bytes", (int)size);
    Read productRead = ReadValue(folder + "product_name", product, &size);
    if (productRead == Read::TooBig)
        KEM_LOG_ERROR(AppLogCategory(), "SystemProductName data size too big = %i bytes", (int)size);

    std::string model;
    if (vendorRead != Read::Ok && productRead != Read::Ok)
        model = "Unknown Linux device";
    else
    {
        // The text and its terminator fit the 24 bytes.
        const size_t limit = kModelSize - 1;
        if (vendorRead == Read::Ok)
            AppendBounded(model, vendor, limit);
        // The separator goes in whole or not at all, and the model only after it.
        if (productRead == Read::Ok && (model.empty() || model.size() + 3 <= limit))
        {
            if (!model.empty())
                model += " - ";
            AppendBounded(model, product, limit);
        }
        if (!ValidUtf8(model))
        {
            KEM_LOG_ERROR(AppLogCategory(), "Found an invalid UTF8 System model - Markin it as Invalid system model");
            model = "Invalid System Model";
        }
    }
    snprintf(buffer, kModelSize, "%s", model.c_str());
    return true;
}
