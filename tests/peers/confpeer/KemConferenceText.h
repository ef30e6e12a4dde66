// Test support: the one-line text forms of conference records that the conference test peer
// (kem-conference-peer) reads as commands and prints as events, and that the end-to-end
// tests print on the member's side, so both sides can be compared as strings. Header-only.
//
//   participant  URI=DISPLAY[;SOURCE]...      SOURCE  TYPE/ID/NAME[/e][/sN][/KEY=VALUE]...
//                (e: enabled, sN: secondary id N)
//   mesh         ID[|g=GATEWAY][|f=FOCUS]...[|x=LEFTID]...   FOCUS  ID,DISPLAY[,CONTACT]...
//   show params  a comma list of the present members (pref=, win=WxH, fps=, pixel=, bw=,
//                minwin=WxH, minfps=, minpixel=, minbw=, tradeoff=), "-" when none
//
// Texts (display, names, property values, gateways, contacts) escape every byte outside
// [A-Za-z0-9:@._-] as %XX, so a form never holds a separator or a space.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "Cmcp/KemCmcpParticipant.h"
#include "MediaDescription/KemMedia.h"
#include "Signaling/KemScipSessionDialog.h"

namespace conference_text
{

inline std::string Escape(const std::string& in)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : in)
    {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ':' ||
            c == '@' || c == '.' || c == '_' || c == '-')
            out += (char)c;
        else
        {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

inline std::string Unescape(const std::string& in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (in[i] == '%' && i + 2 < in.size())
        {
            out += (char)strtol(in.substr(i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        }
        else
            out += in[i];
    }
    return out;
}

inline std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!text.empty() && text.back() == separator)
        parts.push_back("");
    return parts;
}

inline std::string Str(const KemString* s)
{
    return std::string(KemStringGetCStr(s), s->length);
}

inline std::string UriText(const KemUri* uri)
{
    KemString s;
    KemStringConstructDefault(&s, KemAllocatorGetDefault());
    KemUriToString(uri, &s);
    std::string out = Str(&s);
    KemStringDestruct(&s);
    return out;
}

// ---- Participants ---------------------------------------------------------------------------

inline std::string FormatSource(const KemMediaSource* s)
{
    const char* type = KemMediaTypeToString(s->type);
    std::string out =
        std::string(type ? type : "?") + "/" + std::to_string(s->id) + "/" + Escape(Str(&s->name));
    if (s->enabled)
        out += "/e";
    if (s->hasSecondaryId)
        out += "/s" + std::to_string(s->secondaryId);
    for (const auto* p = s->properties.begin; p != s->properties.end; ++p)
        out += "/" + Escape(Str(&p->first)) + "=" + Escape(Str(&p->second));
    return out;
}

inline std::string FormatParticipant(const KemCmcpParticipant* p)
{
    std::string out = UriText(&p->uri) + "=" + Escape(Str(&p->displayText));
    for (const KemMediaSource* s = p->sources.begin; s != p->sources.end; ++s)
        out += ";" + FormatSource(s);
    return out;
}

inline std::string FormatParticipants(const KemVector_KemCmcpParticipant* v, const char* prefix = "")
{
    std::string out;
    for (const KemCmcpParticipant* p = v ? v->begin : nullptr; v && p != v->end; ++p)
        out += (out.empty() ? "" : " ") + std::string(prefix) + FormatParticipant(p);
    return out;
}

// Builds a participant from its form; false (nothing left to destruct) when it is malformed.
inline bool ParseParticipant(const std::string& text, KemCmcpParticipant* out)
{
    const std::vector<std::string> parts = Split(text, ';');
    if (parts.empty())
        return false;
    const size_t eq = parts[0].find('=');
    const std::string uri = parts[0].substr(0, eq);
    const std::string display = eq == std::string::npos ? "" : Unescape(parts[0].substr(eq + 1));
    KemAllocator* a = KemAllocatorGetDefault();
    if (!KemCmcpParticipantConstructCStr(out, uri.c_str(), display.c_str(), a))
        return false;
    for (size_t i = 1; i < parts.size(); ++i)
    {
        const std::vector<std::string> f = Split(parts[i], '/');
        KemMediaType type;
        if (f.size() < 2 || !KemMediaTypeFromString(f[0].c_str(), &type))
        {
            KemCmcpParticipantDestruct(out);
            return false;
        }
        KemMediaSource s;
        KemMediaSourceConstruct(&s, type, (uint32_t)strtoul(f[1].c_str(), nullptr, 10), a);
        if (f.size() > 2)
            KemStringAssignCStr(&s.name, Unescape(f[2]).c_str());
        for (size_t j = 3; j < f.size(); ++j)
        {
            if (f[j] == "e")
                s.enabled = 1;
            else if (f[j].size() > 1 && f[j][0] == 's' && f[j].find('=') == std::string::npos)
            {
                s.hasSecondaryId = 1;
                s.secondaryId = (uint32_t)strtoul(f[j].c_str() + 1, nullptr, 10);
            }
            else
            {
                const size_t e = f[j].find('=');
                KemString k, v;
                KemStringConstructCStr(&k, Unescape(f[j].substr(0, e)).c_str(), a);
                KemStringConstructCStr(&v, e == std::string::npos ? "" : Unescape(f[j].substr(e + 1)).c_str(),
                                       a);
                KemPair_KemString__KemString pair;
                KemPair_KemString__KemStringOps::Construct(&pair, &k, &v);
                KemVector_KemPair_KemString__KemStringPushBack(&s.properties, &pair);
                KemPair_KemString__KemStringOps::Destroy(&pair);
                KemStringDestruct(&k);
                KemStringDestruct(&v);
            }
        }
        KemCmcpParticipantAddSource(out, &s);
        KemMediaSourceDestruct(&s);
    }
    return true;
}

// ---- Meshes ---------------------------------------------------------------------------------

inline std::string FormatMesh(const KemMesh* m)
{
    std::string out = Escape(Str(&m->id));
    if (m->hasGateway)
        out += "|g=" + Escape(Str(&m->gateway));
    if (m->hasAddedMembers)
    {
        for (const KemMeshMember* f = m->addedMembers.begin; f != m->addedMembers.end; ++f)
        {
            out += "|f=" + Escape(Str(&f->id)) + "," + Escape(Str(&f->displayText));
            for (const KemString* c = f->contactUris.begin; c != f->contactUris.end; ++c)
                out += "," + Escape(Str(c));
        }
    }
    if (m->hasRemovedMemberIds)
        for (const KemString* x = m->removedMemberIds.begin; x != m->removedMemberIds.end; ++x)
            out += "|x=" + Escape(Str(x));
    return out;
}

inline std::string FormatMeshes(const KemVector_KemMesh* v, const char* prefix = "")
{
    std::string out;
    for (const KemMesh* m = v ? v->begin : nullptr; v && m != v->end; ++m)
        out += (out.empty() ? "" : " ") + std::string(prefix) + FormatMesh(m);
    return out;
}

inline bool ParseMesh(const std::string& text, KemMesh* out)
{
    const std::vector<std::string> parts = Split(text, '|');
    KemAllocator* a = KemAllocatorGetDefault();
    if (parts.empty() || !KemMeshConstruct(out, Unescape(parts[0]).c_str(), a))
        return false;
    for (size_t i = 1; i < parts.size(); ++i)
    {
        const std::string& p = parts[i];
        const std::string value = p.size() > 2 ? p.substr(2) : "";
        if (p.compare(0, 2, "g=") == 0)
            KemMeshSetGateway(out, Unescape(value).c_str());
        else if (p.compare(0, 2, "x=") == 0)
            KemMeshAddRemovedMemberId(out, Unescape(value).c_str());
        else if (p.compare(0, 2, "f=") == 0)
        {
            const std::vector<std::string> f = Split(value, ',');
            KemVector_KemString contacts;
            KemVector_KemStringConstructDefault(&contacts, a);
            for (size_t j = 2; j < f.size(); ++j)
            {
                KemString c;
                KemStringConstructCStr(&c, Unescape(f[j]).c_str(), a);
                KemVector_KemStringPushBack(&contacts, &c);
                KemStringDestruct(&c);
            }
            KemMeshMember member;
            const bool ok =
                KemMeshMemberConstruct(&member, Unescape(f.empty() ? "" : f[0]).c_str(), &contacts,
                                       f.size() > 1 ? Unescape(f[1]).c_str() : nullptr, a) != nullptr;
            KemVector_KemStringDestruct(&contacts);
            if (ok)
            {
                KemMeshAddMember(out, &member);
                KemMeshMemberDestruct(&member);
            }
        }
    }
    return true;
}

// ---- Show parameters ------------------------------------------------------------------------

inline std::string FormatShowParameters(const KemShowParameters* p)
{
    if (!p || !p->presence)
        return "-";
    std::string out;
    auto add = [&](uint32_t bit, const std::string& item)
    {
        if (p->presence & bit)
            out += (out.empty() ? "" : ",") + item;
    };
    add(KemShowParametersPreference, "pref=" + std::to_string(p->preference));
    add(KemShowParametersWindowSize,
        "win=" + std::to_string(p->windowWidth) + "x" + std::to_string(p->windowHeight));
    add(KemShowParametersFramesPerSecond, "fps=" + std::to_string(p->framesPerSecond));
    add(KemShowParametersPixelRate, "pixel=" + std::to_string(p->pixelRate));
    add(KemShowParametersBandwidth, "bw=" + std::to_string(p->bandwidth));
    add(KemShowParametersMinWindowSize,
        "minwin=" + std::to_string(p->minWindowWidth) + "x" + std::to_string(p->minWindowHeight));
    add(KemShowParametersMinFramesPerSecond, "minfps=" + std::to_string(p->minFramesPerSecond));
    add(KemShowParametersMinPixelRate, "minpixel=" + std::to_string(p->minPixelRate));
    add(KemShowParametersMinBandwidth, "minbw=" + std::to_string(p->minBandwidth));
    add(KemShowParametersTradeoff, "tradeoff=" + std::to_string(p->temporalSpatialTradeoff));
    return out;
}

} // namespace conference_text
