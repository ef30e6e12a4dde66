#include "Os/KemLogListener.h"

#include <algorithm>
#include <cstring>

#include "Os/KemLogInternal.h"
#include "Os/KemString.h"

using kem_log::g_lock;

namespace
{
typedef std::lock_guard<std::mutex> Guard;

bool IsLevel(int level)
{
    return (unsigned)level < KEM_LOG_LEVEL_COUNT;
}

bool IsRegistered(int category)
{
    return category >= 0 && category < kem_log::CategoryCount();
}

// A mask is well formed when the bits above the nine levels are all 0 or all 1.
bool IsMask(uint64_t mask)
{
    uint64_t high = mask >> KEM_LOG_LEVEL_COUNT;
    return high == 0 || high == (~(uint64_t)0 >> KEM_LOG_LEVEL_COUNT);
}

// A set from outside must treat every unregistered index alike: all in it or none.
bool IsUniformOutsideRegistered(const KemBitset* set)
{
    uint32_t first = (uint32_t)kem_log::CategoryCount();
    if (first >= KEM_LOG_MAX_CATEGORIES)
        return true;
    bool in = KemBitsetTest(set, first);
    for (uint32_t c = first + 1; c < KEM_LOG_MAX_CATEGORIES; ++c)
        if (KemBitsetTest(set, c) != in)
            return false;
    return true;
}

// A change of a listener's sets is made on copies of the touched sets and swapped in only
// when every step (summary included) succeeded, so a failed growth leaves the listener as
// it was.
class Edit
{
public:
    explicit Edit(KemLogListener* listener) : listener_(listener) {}
    ~Edit()
    {
        for (int l = 0; l < KEM_LOG_LEVEL_COUNT; ++l)
            if (touched_[l])
                KemBitsetDestruct(&copy_[l]);
    }
    Edit(const Edit&) = delete;
    Edit& operator=(const Edit&) = delete;

    // The working copy of a level's set; null when it cannot be made.
    KemBitset* Level(int level)
    {
        if (!touched_[level])
        {
            if (!KemBitsetConstructCopy(&copy_[level], &listener_->levels[level]))
                return nullptr;
            touched_[level] = true;
        }
        return &copy_[level];
    }

    bool Commit()
    {
        KemBitset categories;
        if (!KemBitsetConstructCopy(&categories, &listener_->categories))
            return false;
        KemBitsetClear(&categories);
        for (int l = 0; l < KEM_LOG_LEVEL_COUNT; ++l)
        {
            const KemBitset* set = touched_[l] ? &copy_[l] : &listener_->levels[l];
            if (!KemBitsetUnion(&categories, set))
            {
                KemBitsetDestruct(&categories);
                return false;
            }
        }
        uint64_t levelMask = 0;
        for (int l = 0; l < KEM_LOG_LEVEL_COUNT; ++l)
        {
            // The old set goes into the copy's place and is destroyed with the edit.
            if (touched_[l])
                std::swap(listener_->levels[l], copy_[l]);
            if (!KemBitsetIsEmpty(&listener_->levels[l]))
                levelMask |= (uint64_t)1 << l;
        }
        std::swap(listener_->categories, categories);
        KemBitsetDestruct(&categories);
        listener_->levelMask = levelMask;
        kem_log::RebuildWanted();
        return true;
    }

private:
    KemLogListener* listener_;
    KemBitset copy_[KEM_LOG_LEVEL_COUNT];
    bool touched_[KEM_LOG_LEVEL_COUNT] = {};
};

bool SetAllCategories(KemBitset* set)
{
    return KemBitsetSetRange(set, 0, KEM_LOG_MAX_CATEGORIES);
}

// Adds (or removes) every category index, registered or not, or one category, at every
// level of the mask.
bool ApplyToLevels(KemLogListener* listener, uint64_t mask, int category, bool remove)
{
    Edit edit(listener);
    for (int l = 0; l < KEM_LOG_LEVEL_COUNT; ++l)
    {
        if (!(mask & ((uint64_t)1 << l)))
            continue;
        KemBitset* set = edit.Level(l);
        if (!set)
            return false;
        if (category < 0)
        {
            if (remove)
                KemBitsetClear(set);
            else if (!SetAllCategories(set))
                return false;
        }
        else if (remove)
            KemBitsetClearBit(set, (uint32_t)category);
        else if (!KemBitsetSet(set, (uint32_t)category))
            return false;
    }
    return edit.Commit();
}

// The caller rebuilds the wanted words (ApplyConfig does it once the first token is in,
// so that a record racing with the lock-free test never sees an empty listener).
void ResetLocked(KemLogListener* listener)
{
    for (auto& set : listener->levels)
        KemBitsetClear(&set);
    KemBitsetClear(&listener->categories);
    listener->levelMask = 0;
}

// Masks of the level names without the "=" prefix: a severity level brings the more
// severe ones along (but removes itself alone), traffic and trace levels come in pairs.
uint64_t CumulativeMask(int level, bool negate)
{
    switch (level)
    {
    case KemLogLevelFatal:
        return 0x01;
    case KemLogLevelError:
        return negate ? 0x02 : 0x03;
    case KemLogLevelWarning:
        return negate ? 0x04 : 0x07;
    case KemLogLevelInfo:
        return negate ? 0x08 : 0x0F;
    case KemLogLevelDebug:
        return negate ? 0x10 : 0x1F;
    case KemLogLevelSent:
    case KemLogLevelReceived:
        return 0x60;
    default:
        return 0x180;
    }
}

bool IsAllWord(const char* text)
{
    return strcmp(text, "*") == 0 || KemCStrCompareNoCase(text, "all") == 0;
}

// The configuration writer's table: tried in this order, each written when its mask lies
// inside the wanted levels and is not yet covered.
struct ConfigToken
{
    const char* text;
    uint64_t mask;
};

const ConfigToken kConfigTokens[] = {
    {"all", 0x1FF},     {"debug", 0x1F},     {"info", 0x0F},       {"warning", 0x07},
    {"error", 0x03},    {"fatal", 0x01},     {"=error", 0x02},     {"=warning", 0x04},
    {"=info", 0x08},    {"=debug", 0x10},    {"sent", 0x60},       {"=sent", 0x20},
    {"=received", 0x40}, {"enter", 0x180},   {"=enter", 0x80},     {"=leave", 0x100},
};

struct CategoryEntry
{
    const char* name;
    int index;
};

uint64_t LevelsOf(const KemLogListener* listener, int category)
{
    uint64_t mask = 0;
    for (int l = 0; l < KEM_LOG_LEVEL_COUNT; ++l)
        if (KemBitsetTest(&listener->levels[l], (uint32_t)category))
            mask |= (uint64_t)1 << l;
    return mask;
}

// Walks the configuration as tokens (separator, text, "@" or "", category or "").
// Caller holds the core lock.
template <class Put>
void WriteConfig(const KemLogListener* listener, Put&& put)
{
    int count = kem_log::CategoryCount();
    CategoryEntry entries[KEM_LOG_MAX_CATEGORIES];
    for (int i = 0; i < count; ++i)
        entries[i] = {KemLogGetCategoryName(i), i};
    std::sort(entries, entries + count, [](const CategoryEntry& a, const CategoryEntry& b) {
        return KemCStrCompareNoCase(a.name, b.name) < 0;
    });

    uint64_t global = 0;
    for (int l = 0; l < KEM_LOG_LEVEL_COUNT; ++l)
    {
        bool all = true;
        for (int c = 0; c < count && all; ++c)
            all = KemBitsetTest(&listener->levels[l], (uint32_t)c);
        if (all)
            global |= (uint64_t)1 << l;
    }

    bool first = true;
    auto tokens = [&](uint64_t wanted, uint64_t covered, const char* name) {
        for (const ConfigToken& token : kConfigTokens)
        {
            if ((token.mask & ~wanted) != 0 || (token.mask & ~covered) == 0)
                continue;
            put(first ? "" : " ", token.text, name ? "@" : "", name ? name : "");
            first = false;
            covered |= token.mask;
        }
    };
    tokens(global, 0, nullptr);
    for (int i = 0; i < count; ++i)
        tokens(LevelsOf(listener, entries[i].index), global, entries[i].name);
}
} // namespace

// ---------------------------------------------------------------------------------------
// Construction

KemLogListener* KemLogListenerConstruct(KemLogListener* listener, KemLogListenerCallback callback, void* context,
                                        KemAllocator* allocator)
{
    listener->callback = callback;
    for (auto& set : listener->levels)
        KemBitsetConstruct(&set, allocator);
    listener->levelMask = 0;
    KemBitsetConstruct(&listener->categories, allocator);
    listener->header = 1;
    listener->context = context;
    return listener;
}

void KemLogListenerDestruct(KemLogListener* listener)
{
    for (auto& set : listener->levels)
        KemBitsetDestruct(&set);
    KemBitsetDestruct(&listener->categories);
    listener->levelMask = 0;
    listener->callback = nullptr;
    listener->context = nullptr;
}

// ---------------------------------------------------------------------------------------
// Filter language

bool KemLogListenerApplyConfig(KemLogListener* listener, const char* text, bool keep)
{
    if (!listener)
        return false;
    if (!text)
        return true;
    char buffer[KEM_LOG_MESSAGE_SIZE];
    KemCStrLCopy(buffer, text, sizeof buffer);

    Guard guard(g_lock);
    bool first = true;
    char* save = nullptr;
    for (char* token = strtok_r(buffer, " \t,", &save); token; token = strtok_r(nullptr, " \t,", &save))
    {
        bool negate = false, add = false, exact = false;
        for (;; ++token)
        {
            if (*token == '!' || *token == '-')
                negate = true;
            else if (*token == '+')
                add = true;
            else if (*token == '=')
                exact = true;
            else
                break;
        }
        char* categoryPart = strchr(token, '@');
        if (categoryPart)
            *categoryPart++ = '\0';

        // The reset of step one looks at the prefixes only.
        bool replaces = !keep && !add && !negate;
        uint64_t mask;
        if (IsAllWord(token))
            mask = KEM_LOG_LEVEL_MASK_ALL;
        else if (KemCStrCompareNoCase(token, "none") == 0)
        {
            mask = KEM_LOG_LEVEL_MASK_ALL;
            negate = true;
        }
        else
        {
            int level = KemLogLevelFromName(token);
            if (level == KemLogLevelNone)
                return false;
            mask = exact ? (uint64_t)1 << level : CumulativeMask(level, negate);
        }

        int category = -1; // every index
        if (categoryPart && !IsAllWord(categoryPart))
        {
            if (KemCStrCompareNoCase(categoryPart, "none") == 0)
                negate = true;
            else if ((category = kem_log::FindCategory(categoryPart)) < 0)
                return false;
        }

        bool reset = first && replaces;
        if (reset)
            ResetLocked(listener);
        first = false;
        if (!ApplyToLevels(listener, mask, category, negate))
        {
            if (reset)
                kem_log::RebuildWanted();
            return false;
        }
    }
    return true;
}

size_t KemLogListenerGetConfig(KemLogListener* listener, char* buffer, size_t size)
{
    size_t total = 0;
    Guard guard(g_lock);
    WriteConfig(listener, [&](const char* separator, const char* token, const char* at, const char* name) {
        char scratch[1];
        char* out = total < size ? buffer + total : scratch;
        size_t room = total < size ? size - total : 0;
        int n = KemSnprintf(out, room, "%s%s%s%s", separator, token, at, name);
        if (n > 0)
            total += (size_t)n;
    });
    if (total == 0 && size != 0)
        buffer[0] = '\0';
    return total;
}

bool KemLogListenerGetConfigString(KemLogListener* listener, KemString* out)
{
    bool ok = true;
    Guard guard(g_lock);
    WriteConfig(listener, [&](const char* separator, const char* token, const char* at, const char* name) {
        if (ok)
            ok = KemStringAppendFormatted(out, "%s%s%s%s", separator, token, at, name) != nullptr;
    });
    return ok;
}

// ---------------------------------------------------------------------------------------
// Direct changes

bool KemLogListenerSetCategoryAtLevel(KemLogListener* listener, int level, int category, bool on)
{
    if (!IsLevel(level))
        return false;
    Guard guard(g_lock);
    if (!IsRegistered(category))
        return false;
    return ApplyToLevels(listener, (uint64_t)1 << level, category, !on);
}

bool KemLogListenerSetLevelCategories(KemLogListener* listener, int level, const KemBitset* set)
{
    if (!IsLevel(level) || !set)
        return false;
    Guard guard(g_lock);
    if (!IsUniformOutsideRegistered(set))
        return false;
    Edit edit(listener);
    KemBitset* target = edit.Level(level);
    if (!target)
        return false;
    KemBitsetClear(target);
    return KemBitsetUnion(target, set) && edit.Commit();
}

bool KemLogListenerAddCategoriesAtLevel(KemLogListener* listener, int level, const KemBitset* set)
{
    if (!IsLevel(level) || !set)
        return false;
    Guard guard(g_lock);
    if (!IsUniformOutsideRegistered(set))
        return false;
    Edit edit(listener);
    KemBitset* target = edit.Level(level);
    return target && KemBitsetUnion(target, set) && edit.Commit();
}

bool KemLogListenerRemoveCategoriesAtLevel(KemLogListener* listener, int level, const KemBitset* set)
{
    if (!IsLevel(level) || !set)
        return false;
    Guard guard(g_lock);
    if (!IsUniformOutsideRegistered(set))
        return false;
    Edit edit(listener);
    KemBitset* target = edit.Level(level);
    if (!target)
        return false;
    KemBitsetSubtract(target, set);
    return edit.Commit();
}

bool KemLogListenerSetCategoryLevels(KemLogListener* listener, uint64_t levelMask, int category)
{
    if (!IsMask(levelMask))
        return false;
    Guard guard(g_lock);
    if (!IsRegistered(category))
        return false;
    Edit edit(listener);
    for (int l = 0; l < KEM_LOG_LEVEL_COUNT; ++l)
    {
        KemBitset* set = edit.Level(l);
        if (!set)
            return false;
        if (!(levelMask & ((uint64_t)1 << l)))
            KemBitsetClearBit(set, (uint32_t)category);
        else if (!KemBitsetSet(set, (uint32_t)category))
            return false;
    }
    return edit.Commit();
}

bool KemLogListenerAddCategoryLevels(KemLogListener* listener, uint64_t levelMask, int category)
{
    if (!IsMask(levelMask))
        return false;
    Guard guard(g_lock);
    if (!IsRegistered(category))
        return false;
    return ApplyToLevels(listener, levelMask, category, false);
}

bool KemLogListenerRemoveCategoryLevels(KemLogListener* listener, uint64_t levelMask, int category)
{
    if (!IsMask(levelMask))
        return false;
    Guard guard(g_lock);
    if (!IsRegistered(category))
        return false;
    return ApplyToLevels(listener, levelMask, category, true);
}

void KemLogListenerReset(KemLogListener* listener)
{
    Guard guard(g_lock);
    ResetLocked(listener);
    kem_log::RebuildWanted();
}

// ---------------------------------------------------------------------------------------
// Queries

bool KemLogListenerGetLevelCategories(KemLogListener* listener, int level, KemBitset* out)
{
    Guard guard(g_lock);
    KemBitsetClear(out);
    return !IsLevel(level) || KemBitsetUnion(out, &listener->levels[level]);
}

uint64_t KemLogListenerGetCategoryLevels(KemLogListener* listener, int category)
{
    if (category < 0 || category >= KEM_LOG_MAX_CATEGORIES)
        return 0;
    Guard guard(g_lock);
    return LevelsOf(listener, category);
}

bool KemLogListenerIsEnabled(KemLogListener* listener, int level, int category)
{
    if (!IsLevel(level) || category < 0)
        return false;
    Guard guard(g_lock);
    return KemBitsetTest(&listener->levels[level], (uint32_t)category);
}

bool KemLogListenerTest(const KemLogListener* listener, int level, int category)
{
    if (!IsLevel(level) || category < 0)
        return false;
    return KemBitsetTest(&listener->levels[level], (uint32_t)category);
}

uint64_t KemLogListenerGetLevelMask(KemLogListener* listener)
{
    Guard guard(g_lock);
    return listener->levelMask;
}

bool KemLogListenerGetCategories(KemLogListener* listener, KemBitset* out)
{
    Guard guard(g_lock);
    KemBitsetClear(out);
    return KemBitsetUnion(out, &listener->categories);
}

bool KemLogGetAllCategories(KemBitset* out)
{
    KemBitsetClear(out);
    return SetAllCategories(out);
}
