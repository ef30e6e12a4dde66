// A scratch folder of a test's own, removed with everything in it. It needs nothing but the
// C++ and POSIX libraries, so that every test program reaches it (KemTestFiles.h brings it
// with the file helpers).
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

// The folder TMPDIR names, /tmp when it names none: for scratch files that may be large.
inline std::string KemTestTempParent()
{
    const char* tmp = getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// A folder /tmp/<prefix>-XXXXXX (or under another parent, e.g. /dev/shm) made for one test and
// removed, with what is in it, when the object goes. path is empty when the folder could not be
// made (Ok() tells).
struct KemTestTempDir
{
    std::string path;
    bool keep = false; // left in place when the object goes (to look at after a failed run)

    explicit KemTestTempDir(const std::string& prefix = "kem-test", const std::string& parent = "/tmp")
    {
        std::string pattern = parent + "/" + prefix + "-XXXXXX";
        if (mkdtemp(&pattern[0]))
            path = pattern;
    }
    ~KemTestTempDir()
    {
        std::error_code ignored;
        if (!path.empty() && !keep)
            std::filesystem::remove_all(path, ignored);
    }
    KemTestTempDir(const KemTestTempDir&) = delete;
    KemTestTempDir& operator=(const KemTestTempDir&) = delete;

    bool Ok() const { return !path.empty(); }
    std::string File(const std::string& name) const { return path + "/" + name; }
    std::string operator/(const std::string& name) const { return File(name); }
};
