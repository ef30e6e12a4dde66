// Where a test program finds the peers, scripts and data files of the tree it was built from.
//
// The build names each of them by its path from the build folder or from the source folder
// (kem_test_path in cmake/KemModule.cmake), and the program finds both folders when it runs: the
// build folder is the nearest folder above the running program that holds CMakeCache.txt, the
// source folder is the one that cache names. So no test object carries the absolute folders a
// tree was cloned into (ccache serves them to a clone anywhere), and a test program run by hand,
// from any folder, finds the same files as under ctest.
#pragma once

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <set>
#include <string>

namespace kem_test_path {

struct Roots {
    std::string build;
    std::string source;
};

// The build folder above the running program and the source folder its CMakeCache.txt names;
// both empty (and a line on stderr) when the program runs outside a build folder.
inline Roots FindRoots()
{
    Roots roots;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string folder = length > 0 ? std::string(self, (size_t)length) : std::string();
    for (size_t slash = folder.rfind('/'); slash != std::string::npos && slash > 0; slash = folder.rfind('/')) {
        folder.resize(slash);
        std::ifstream cache(folder + "/CMakeCache.txt");
        if (!cache)
            continue;
        static const std::string kKey = "CMAKE_HOME_DIRECTORY:INTERNAL=";
        for (std::string line; std::getline(cache, line);) {
            if (line.compare(0, kKey.size(), kKey) == 0) {
                roots.build = folder;
                roots.source = line.substr(kKey.size());
                break;
            }
        }
        break;
    }
    if (roots.build.empty())
        fprintf(stderr, "kem_test_path: no CMakeCache.txt with CMAKE_HOME_DIRECTORY above %.*s\n",
                length > 0 ? (int)length : 0, self);
    return roots;
}

inline const Roots& TheRoots()
{
    static const Roots roots = FindRoots();
    return roots;
}

// A lasting copy of "<root>/<relative>": the macros that use it stand where a string literal
// stood, so the text lives as long as the program (and outlives static destructors).
inline const char* Join(const std::string& root, const char* relative)
{
    static std::mutex lock;
    static std::set<std::string>* paths = new std::set<std::string>;
    std::lock_guard<std::mutex> guard(lock);
    return paths->insert(root + "/" + relative).first->c_str();
}

} // namespace kem_test_path

// "<build folder>/<relative>", e.g. KemTestBuildPath("tests/peers/zproxy/kem-zproxy-peer").
inline const char* KemTestBuildPath(const char* relative)
{
    return kem_test_path::Join(kem_test_path::TheRoots().build, relative);
}

// "<source folder>/<relative>", e.g. KemTestSourcePath("tests/peers/portal/portal.py").
inline const char* KemTestSourcePath(const char* relative)
{
    return kem_test_path::Join(kem_test_path::TheRoots().source, relative);
}
