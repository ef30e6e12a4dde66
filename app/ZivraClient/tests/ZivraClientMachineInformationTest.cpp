// Machine information from fake /sys and /etc trees, and once from the real machine.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestFiles.h"
#include "ZivraClient.h"
#include "app/Config/AppLog.h"
#include "app/ZivraClient/ZivraClientInternal.h"

namespace
{

// Checks the system model, version text and endpoint identifier against small fake file trees,
// then the system model once more against the running machine. Each fake tree lives in a scratch
// folder, and its constructor points the machine information code at that folder through a root
// setting shared by the whole process. Tests write the files they need after that and before they
// query. The endpoint identifier function is handed its root as an argument instead.
class FakeRoot
{
public:
    FakeRoot()
    {
        root_ = scratch_.path;
        // mkdir makes one level at a time, so each parent comes before its child.
        Make("/sys");
        Make("/sys/class");
        Make("/sys/class/dmi");
        Make("/sys/class/dmi/id");
        Make("/etc");
        ZivraClientMachineInformationSetRoot(root_.c_str());
    }
    ~FakeRoot()
    {
        // The destructor body runs before the members are destroyed, so the shared root stops
        // naming this tree while scratch_ still exists.
        ZivraClientMachineInformationSetRoot("");
    }
    void Write(const std::string& path, const std::string& bytes)
    {
        // The temporary stream closes at the end of the statement, so the bytes are on file before
        // the next query. Opening truncates, so a second write to a path replaces the first. The
        // folder must be one the constructor made, since a stream creates none.
        std::ofstream(root_ + path, std::ios::binary) << bytes;
    }
    const std::string& root() const { return root_; }

private:
    void Make(const std::string& path) { mkdir((root_ + path).c_str(), 0755); }
    KemTestTempDir scratch_{"zivra-machine"};
    std::string root_;
};

// Offers 24 bytes of a 64-byte buffer prefilled with 'x', so that a missing terminator or a write
// at the 25th byte shows up.
std::string Model()
{
    char buffer[64];
    memset(buffer, 'x', sizeof(buffer));
    EXPECT_TRUE(ZivraClientMachineInformationGetSystsemModel(buffer, 24));
    EXPECT_EQ(strnlen(buffer, 24) < 24, true) << "the text and its terminator fit 24 bytes";
    EXPECT_EQ(buffer[24], 'x') << "nothing past the 24 bytes is written";
    return buffer;
}

struct ModelCase
{
    const char* name;
    const char* vendor;  // null: no file
    const char* product; // null: no file
    const char* expected;
};

TEST(ZivraClientMachineInformation, SystemModelFromFirmwareNames)
{
    // At most 23 bytes of text fit. "Dell Inc." takes 9 and " - " takes 3, which leaves 11 for
    // "Precision T". The 22 letters up to V leave one byte, too few for a four-byte character or
    // the separator. In the invalid case, \xC3 opens a two-byte sequence that '(' cannot continue.
    const ModelCase cases[] = {
        {"both", "LENOVO\n", "20XW00\n", "LENOVO - 20XW00"},
        {"cut at 23 bytes", "Micro-Star International Co., Ltd.\n", "MS-7C56\n", "Micro-Star Internationa"},
        {"separator then cut model", "Dell Inc.\n", "Precision Tower 5810\n", "Dell Inc. - Precision T"},
        {"vendor only", "QEMU\n", nullptr, "QEMU"},
        {"product only", nullptr, "Standard PC (Q35 + ICH9, 2009)\n", "Standard PC (Q35 + ICH9"},
        {"neither readable", nullptr, nullptr, "Unknown Linux device"},
        {"empty files count as unreadable", "\n", "   \n", "Unknown Linux device"},
        {"invalid UTF-8", "Bad\xC3(\n", "X\n", "Invalid System Model"},
        {"multi-byte text", "Ma\xC3\xA7\xC3\xA3\n", "Z\n", "Ma\xC3\xA7\xC3\xA3 - Z"},
        {"four-byte character not split, no room for the separator", "ABCDEFGHIJKLMNOPQRSTUV\xF0\x9F\x98\x80\n", "Z\n",
         "ABCDEFGHIJKLMNOPQRSTUV"},
    };
    for (const ModelCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new tree for each case keeps a file of the previous case from standing in where this
        // one has null.
        FakeRoot root;
        if (c.vendor)
            root.Write("/sys/class/dmi/id/sys_vendor", c.vendor);
        if (c.product)
            root.Write("/sys/class/dmi/id/product_name", c.product);
        EXPECT_EQ(Model(), c.expected);
    }
}

TEST(ZivraClientMachineInformation, RefusesShortBufferAndOversizedValue)
{
    FakeRoot root;
    // One byte below the 24 that Model() offers successfully.
    char small[23];
    EXPECT_FALSE(ZivraClientMachineInformationGetSystsemModel(small, sizeof(small)));
    AppLogCategory();
    kem_test::KemLogCapture log("error@App");
    // An oversized vendor is dropped whole rather than cut, so the model is the product alone,
    // without a separator.
    root.Write("/sys/class/dmi/id/sys_vendor", std::string(600, 'V'));
    root.Write("/sys/class/dmi/id/product_name", "Box\n");
    EXPECT_EQ(Model(), "Box");
    EXPECT_EQ(log.Count("SystemManufacturer data size too big"), 1u);
}

TEST(ZivraClientMachineInformation, VersionTextNamesKernelAndRelease)
{
    FakeRoot root;
    root.Write("/etc/os-release", "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    std::string text = ZivraClientMachineInformationGetVersionText();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind("Linux ", 0), 0u) << text;
    EXPECT_NE(text.find("Debian GNU/Linux 12 (bookworm)"), std::string::npos) << text;
    EXPECT_EQ(ZivraClientMachineInformationGetOsVersion(), 13u);
}

// The real machine: the same text as the firmware files say, as far as they are readable.
TEST(ZivraClientMachineInformation, RealMachineMatchesFirmwareFiles)
{
    ZivraClientMachineInformationSetRoot("");
    auto read = [](const char* path) {
        std::string line;
        std::ifstream in(path);
        std::getline(in, line);
        // getline has already removed the newline. A file that cannot be opened leaves the line
        // empty, the same as an empty file.
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.pop_back();
        return line;
    };
    std::string vendor = read("/sys/class/dmi/id/sys_vendor");
    std::string product = read("/sys/class/dmi/id/product_name");
    std::string expected;
    if (vendor.empty() && product.empty())
        expected = "Unknown Linux device";
    else
    {
        expected = vendor.substr(0, 23);
        // The separator goes in only if all 3 of its bytes fit: a 20-byte vendor still gets it,
        // with no room for the product, while a 21-byte vendor stands alone.
        if (!product.empty() && (expected.empty() || expected.size() + 3 <= 23))
            expected = (expected + (expected.empty() ? "" : " - ") + product).substr(0, 23);
    }
    char buffer[24];
    ASSERT_TRUE(ZivraClientMachineInformationGetSystsemModel(buffer, sizeof(buffer)));
    std::string model(buffer);
    // The expected text is built without checking its encoding, so a model reported as invalid has
    // nothing to be compared with.
    if (model != "Invalid System Model")
    {
        EXPECT_EQ(model, expected);
    }
}

TEST(ZivraClientMachineInformation, EndpointIdentifierIsStablePerUserAndMachine)
{
    FakeRoot root;
    root.Write("/etc/machine-id", "0123456789abcdef0123456789abcdef\n");
    char a[40], b[40], otherUser[40], otherMachine[40];
    EXPECT_TRUE(ZivraClientMakeEndpointId(root.root().c_str(), 1000, a, sizeof(a)));
    EXPECT_TRUE(ZivraClientMakeEndpointId(root.root().c_str(), 1000, b, sizeof(b)));
    EXPECT_TRUE(ZivraClientMakeEndpointId(root.root().c_str(), 1001, otherUser, sizeof(otherUser)));
    // Same root and user with new file contents: the identifier has to follow the file, so a value
    // remembered from the earlier calls would fail the comparison below.
    root.Write("/etc/machine-id", "fedcba9876543210fedcba9876543210\n");
    EXPECT_TRUE(ZivraClientMakeEndpointId(root.root().c_str(), 1000, otherMachine, sizeof(otherMachine)));
    EXPECT_EQ(strlen(a), 32u);
    EXPECT_STREQ(a, b);
    EXPECT_STRNE(a, otherUser);
    EXPECT_STRNE(a, otherMachine);
    EXPECT_EQ(std::string(a).find("0123456789abcdef"), std::string::npos) << "the machine id is not revealed";
    // The same value openssl computes.
    std::string command = "printf '%s' 0123456789abcdef0123456789abcdef | openssl dgst -sha256 -mac HMAC -macopt "
                          "'key:ZivraClient endpoint identifier/1000' -r";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char digest[128] = {};
    ASSERT_NE(fgets(digest, sizeof(digest), p), nullptr);
    pclose(p);
    // The identifier is the first 32 of the digest's 64 hex digits, that is, its first 16 bytes.
    EXPECT_EQ(std::string(digest, 32), std::string(a));
    FakeRoot empty;
    // This tree has no machine-id file. The call reports failure, yet the buffer must still hold a
    // text of full length afterwards.
    EXPECT_FALSE(ZivraClientMakeEndpointId(empty.root().c_str(), 1000, a, sizeof(a)));
    EXPECT_EQ(strlen(a), 32u);
}

} // namespace
