// The configuration's start-up against its anchor: constructing the record (every field
// read, the protected block deciphered) and deciphering the block alone, beside the same
// 16 KB through OpenSSL's EVP triple DES directly (what "openssl speed -evp des-ede3-cbc"
// measures). Registry in memory; identity from a private folder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <openssl/evp.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "Os/KemOs.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "registry/PlatformRegistry.h"

namespace
{

// Process-wide preparation: the machine id path, the configuration folder and the in-memory
// registry must all be in place before the first AppConfiguration is constructed.
struct Setup
{
    Setup()
    {
        KemOsInitialize();
        // mkdtemp writes the generated name over the six X characters, so this has to be a
        // writable array, not a pointer to a literal.
        char tmpl[] = "/tmp/app-config-bench-XXXXXX";
        folder = mkdtemp(tmpl);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        // The temporary stream closes at the end of the statement, so the file is complete before
        // its path is handed over.
        std::ofstream(folder + "/machine-id") << "0123456789abcdef0123456789abcdef\n";
        AppConfigurationSetMachineIdPath((folder + "/machine-id").c_str());
        PlatformRegistryUseMemory();
        AppConfiguration c;
        AppConfigurationConstruct(&c, "", KemAllocatorGetDefault());
        AppConfigurationSetPassword(&c, "password");
        AppConfigurationDestruct(&c);
    }
    ~Setup()
    {
        const std::string cmd = "rm -rf '" + folder + "'";
        if (system(cmd.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
    std::string folder;
};

// The benchmark library may call a benchmark function several times while it settles the iteration
// count; the local static keeps the setup to one run, and its destructor removes the folder at
// exit.
Setup& Once()
{
    static Setup s;
    return s;
}

void BM_ConfigurationConstruct(benchmark::State& state)
{
    Once();
    for (auto _ : state)
    {
        AppConfiguration c;
        benchmark::DoNotOptimize(AppConfigurationConstruct(&c, "", KemAllocatorGetDefault()));
        AppConfigurationDestruct(&c);
    }
}

void BM_ProtectedBlockDecrypt(benchmark::State& state)
{
    Once();
    // The block is encrypted in place and length comes back as the size of the result, so the
    // buffer has 32 bytes to spare.
    std::vector<uint8_t> plain(APP_CONFIGURATION_PROTECTED_SIZE + 32, 7), work;
    uint32_t length = APP_CONFIGURATION_PROTECTED_SIZE;
    AppConfigurationCryptBinary(plain.data(), &length, 1, KemAllocatorGetDefault());
    const std::vector<uint8_t> cipher(plain.begin(), plain.begin() + length);
    for (auto _ : state)
    {
        // Decryption overwrites its input, so each pass starts from a fresh copy of the cipher
        // text; that copy is part of the measured time.
        work.assign(cipher.begin(), cipher.end());
        work.resize(cipher.size() + 32);
        // Reset on each pass, because the call takes the length by pointer and can change it.
        uint32_t n = (uint32_t)cipher.size();
        if (AppConfigurationCryptBinary(work.data(), &n, 0, KemAllocatorGetDefault()) != 0)
            state.SkipWithError("decryption failed");
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)cipher.size());
}

void BM_OpensslDes3Cbc16K(benchmark::State& state)
{
    uint8_t key[24] = {1}, iv[8] = {2};
    // EVP_CipherUpdate may write up to one block more than its input, hence the larger output.
    std::vector<uint8_t> in(16384, 7), out(16384 + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state)
    {
        int n = 0;
        // Initialising inside the loop restarts the chain from the same IV and counts the key
        // setup in every pass.
        EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key, iv, 1);
        EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size());
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * (int64_t)in.size());
}

} // namespace

BENCHMARK(BM_ConfigurationConstruct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProtectedBlockDecrypt)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OpensslDes3Cbc16K)->Unit(benchmark::kMicrosecond);
