// Replays seed inputs through a fuzz target's entry point in the normal test build: every
// argument is a file or a folder whose regular files (recursively, in name order) are fed
// one by one, each in a buffer of exactly its size so the sanitizers see any read past it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        std::error_code ec;
        fs::path p(argv[i]);
        if (fs::is_directory(p, ec))
        {
            for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::recursive_directory_iterator();
                 it.increment(ec))
                if (it->is_regular_file(ec))
                    inputs.push_back(it->path());
        }
        else if (fs::is_regular_file(p, ec))
            inputs.push_back(p);
        else
        {
            fprintf(stderr, "no such input: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort(inputs.begin(), inputs.end());
    if (inputs.empty())
    {
        fprintf(stderr, "no seed inputs found\n");
        return 2;
    }
    for (const fs::path& p : inputs)
    {
        std::ifstream f(p, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        if (!f.good() && !f.eof())
        {
            fprintf(stderr, "cannot read %s\n", p.c_str());
            return 2;
        }
        // An exact-size heap copy (a zero-size block for an empty input, as libFuzzer gives).
        std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size()]);
        if (!bytes.empty())
            memcpy(copy.get(), bytes.data(), bytes.size());
        LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    }
    printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
