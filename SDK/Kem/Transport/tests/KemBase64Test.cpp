#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Transport/KemBase64.h"

namespace
{

std::string Encode(const std::string& bytes)
{
    std::vector<char> out(KemBase64EncodedSize((uint32_t)bytes.size()));
    KemBase64Encode(bytes.data(), (uint32_t)bytes.size(), out.data());
    return std::string(out.data());
}

// Decodes from an exact-size copy of the text into an exact-size output, so the sanitizer
// sees any read or write past either.
bool Decode(const std::string& text, std::string* bytes)
{
    std::unique_ptr<char[]> in(new char[text.size() + 1]);
    memcpy(in.get(), text.c_str(), text.size() + 1);
    uint32_t room = KemBase64DecodedMaxSize((uint32_t)text.size());
    std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
    uint32_t length = 0xDEADBEEF;
    bool ok = KemBase64Decode(in.get(), out.get(), &length);
    if (ok)
        bytes->assign(reinterpret_cast<char*>(out.get()), length);
    else
        EXPECT_EQ(length, 0xDEADBEEFu) << "length written on failure";
    return ok;
}

TEST(KemBase64, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},         {"f", "Zg=="},       {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& v : vectors)
    {
        EXPECT_EQ(Encode(v.first), v.second);
        std::string decoded;
        ASSERT_TRUE(Decode(v.second, &decoded)) << v.second;
        EXPECT_EQ(decoded, v.first);
    }
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += (char)i;
    std::string back;
    ASSERT_TRUE(Decode(Encode(all), &back));
    EXPECT_EQ(back, all);
}

TEST(KemBase64, DecodingRules)
{
    struct Case
    {
        const char* text;
        bool ok;
        const char* bytes;
    };
    const Case cases[] = {
        {"Zh==", true, "f"},          // bits below the last byte are ignored
        {"Zm8=Zg==", true, "fof"},    // a single "=" may be followed by more groups
        {"Zg==Zg==", false, nullptr}, // "==" must end the text
        {"Zg=", false, nullptr},      {"Zg=a", false, nullptr},  {"Zm9", false, nullptr},
        {"Zm9vY", false, nullptr},    {"=Zg=", false, nullptr},  {"Z===", false, nullptr},
        {"Zm9v\n", false, nullptr},   {"Zm 9v", false, nullptr}, {" Zm9v", false, nullptr},
        {"-_==", false, nullptr},     {"Zm9v\r\n", false, nullptr}, {"Zm9\x80", false, nullptr},
    };
    for (const Case& c : cases)
    {
        std::string out;
        EXPECT_EQ(Decode(c.text, &out), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(out, c.bytes);
        }
    }
    // On failure the groups before the bad one have been written; no length is given.
    uint8_t out[6] = {0};
    uint32_t length = 77;
    EXPECT_FALSE(KemBase64Decode("Zm9vZ!==", out, &length));
    EXPECT_EQ(memcmp(out, "foo", 3), 0);
    EXPECT_EQ(length, 77u);
    EXPECT_TRUE(KemBase64Decode("", out, nullptr));
}

TEST(KemBase64, AgreesWithOpenSsl)
{
    std::mt19937 rng(4648);
    for (int round = 0; round < 2000; ++round)
    {
        std::string bytes(rng() % 100, '\0');
        for (char& c : bytes)
            c = (char)rng();
        std::string ours = Encode(bytes);
        std::vector<unsigned char> theirs(bytes.size() / 3 * 4 + 8);
        int n = EVP_EncodeBlock(theirs.data(), reinterpret_cast<const unsigned char*>(bytes.data()), (int)bytes.size());
        ASSERT_EQ(ours, std::string(reinterpret_cast<char*>(theirs.data()), (size_t)n));

        std::string decoded;
        ASSERT_TRUE(Decode(ours, &decoded));
        ASSERT_EQ(decoded, bytes);
        // OpenSSL's block decoder keeps the zero bytes that the padding stands for.
        std::vector<unsigned char> plain(ours.size() / 4 * 3 + 3);
        int m = EVP_DecodeBlock(plain.data(), reinterpret_cast<const unsigned char*>(ours.data()), (int)ours.size());
        ASSERT_EQ((size_t)m, (bytes.size() + 2) / 3 * 3);
        ASSERT_EQ(memcmp(plain.data(), bytes.data(), bytes.size()), 0);

        if (ours.size() < 8)
            continue;
        // A character outside the alphabet inside the text, or a missing character, is
        // refused by both.
        std::string broken = ours;
        size_t at = 1 + rng() % (ours.size() - 2);
        unsigned char bad;
        do
            bad = (unsigned char)(1 + rng() % 255);
        while (isalnum(bad) || bad == '+' || bad == '/' || bad == '=');
        broken[at] = (char)bad;
        std::string ignored;
        EXPECT_FALSE(Decode(broken, &ignored)) << broken;
        EXPECT_EQ(EVP_DecodeBlock(plain.data(), reinterpret_cast<const unsigned char*>(broken.data()),
                                  (int)broken.size()),
                  -1);
        std::string shorter = ours;
        shorter.erase(at, 1);
        EXPECT_FALSE(Decode(shorter, &ignored));
        EXPECT_EQ(EVP_DecodeBlock(plain.data(), reinterpret_cast<const unsigned char*>(shorter.data()),
                                  (int)shorter.size()),
                  -1);
    }
}

// Random texts over the alphabet, padding and a few strangers: each is accepted exactly when
// it is whole groups of four, "=" only as the last one or two characters of a group, and
// "==" only in the last group; what an accepted text decodes to is what OpenSSL's block
// decoder gives group by group, less the bytes the padding stands for. Decode() reads and
// writes exact-size buffers, so the sanitizer also sees any access past them.
TEST(KemBase64, ArbitraryTextsDecodeAsTheGroupsSay)
{
    auto inAlphabet = [](char c) { return isalnum((unsigned char)c) || c == '+' || c == '/'; };
    std::mt19937 rng(1);
    const char pool[] = "AZaz09+/==== \n-_\x80";
    int accepted = 0;
    for (int round = 0; round < 5000; ++round)
    {
        std::string text(rng() % 24, 'A');
        for (char& c : text)
            c = pool[rng() % (sizeof(pool) - 1)];

        bool valid = text.size() % 4 == 0;
        std::string expected;
        for (size_t g = 0; valid && g < text.size(); g += 4)
        {
            const std::string group = text.substr(g, 4);
            const bool last = g + 4 == text.size();
            size_t padding = 0;
            if (group[3] == '=')
                padding = group[2] == '=' ? 2 : 1;
            for (size_t i = 0; i < 4 - padding; ++i)
                valid = valid && inAlphabet(group[i]);
            valid = valid && (padding < 2 || last);
            if (!valid)
                break;
            unsigned char plain[4];
            const std::string full = group.substr(0, 4 - padding) + std::string(padding, 'A');
            ASSERT_EQ(EVP_DecodeBlock(plain, reinterpret_cast<const unsigned char*>(full.data()), 4), 3);
            expected.append(reinterpret_cast<char*>(plain), 3 - padding);
        }
        std::string out;
        ASSERT_EQ(Decode(text, &out), valid) << '"' << text << '"';
        if (valid)
        {
            ++accepted;
            EXPECT_EQ(out, expected) << text;
        }
    }
    // The pool gives both outcomes plenty of times.
    EXPECT_GT(accepted, 100);
}

} // namespace
