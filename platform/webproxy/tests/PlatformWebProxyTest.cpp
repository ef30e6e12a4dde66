// The PAC runner beside an independent evaluator (Debian's python3-pacparser) on the same
// scripts and URLs, its time and memory bounds, the PAC answer reader and the WPAD URL list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>

#include "webproxy/PlatformWebProxy.h"

namespace
{

// Checks the PAC runner, the answer reader, the WPAD URL list and the desktop's script setting
// against expected results. For the runner, each script in this table is evaluated for each URL of
// kUrls both by pacparser in a Python process and by PlatformWebProxyRunPac, and the answers must
// be the same text. TempFile passes the script and the URL list to that process, and the order of
// kUrls pairs the two sides. The other tests walk tables of cases, with expected values written by
// hand.
const char* const kPacFiles[] = {
    // Direct for plain and intranet hosts, proxy lists otherwise.
    R"(function FindProxyForURL(url, host) {
  if (isPlainHostName(host) || localHostOrDomainIs(host, "intranet.example.com")) return "DIRECT";
  if (url.substring(0, 6) == "https:") return "PROXY secure.example:8443; PROXY backup.example:3128; DIRECT";
  if (dnsDomainLevels(host) > 3) return "PROXY deep.example:8080";
  return "PROXY p1.example:3128; PROXY p2.example:3128";
})",
    // Domains and shell patterns.
    R"(function FindProxyForURL(url, host) {
  if (dnsDomainIs(host, ".corp.example.com") || host == "corp.example.com") return "DIRECT";
  if (shExpMatch(url, "http://*.video.example.net/*")) return "PROXY media.example:8000";
  if (shExpMatch(host, "cdn?.example.org")) return "PROXY cdn-proxy.example:81; DIRECT";
  if (shExpMatch(url, "*/download/*.zip")) return "PROXY files.example:3128";
  return "DIRECT";
})",
    // Networks (IP literals and localhost only, so no outside name server is asked).
    R"(function FindProxyForURL(url, host) {
  if (!/^\d+\.\d+\.\d+\.\d+$/.test(host) && host != "localhost") return "DIRECT";
  if (isInNet(host, "10.0.0.0", "255.0.0.0") || isInNet(host, "192.168.0.0", "255.255.0.0")) return "DIRECT";
  if (isInNet(host, "127.0.0.0", "255.0.0.0")) return "PROXY loop.example:1";
  if (isInNet(host, "172.16.0.0", "255.240.0.0")) return "PROXY mid.example:2";
  return "PROXY fallback.example:4";
})",
};

const std::pair<const char*, const char*> kUrls[] = {
    {"http://intranet/index.html", "intranet"},
    {"http://intranet.example.com/a", "intranet.example.com"},
    {"https://portal.example.com/services", "portal.example.com"},
    {"http://a.b.c.example.com/", "a.b.c.example.com"},
    {"http://www.example.com/", "www.example.com"},
    {"http://db.corp.example.com/x", "db.corp.example.com"},
    {"http://corp.example.com/", "corp.example.com"},
    {"http://live.video.example.net/stream", "live.video.example.net"},
    {"http://cdn1.example.org/lib.js", "cdn1.example.org"},
    {"http://cdn12.example.org/lib.js", "cdn12.example.org"},
    {"http://mirror.example/download/tool.zip", "mirror.example"},
    {"http://10.1.2.3/", "10.1.2.3"},
    {"http://192.168.7.9:8080/", "192.168.7.9"},
    {"http://172.20.0.1/", "172.20.0.1"},
    {"http://172.32.0.1/", "172.32.0.1"},
    {"http://localhost:631/", "localhost"},
    {"http://127.0.0.1/", "127.0.0.1"},
};

// mkstemp replaces the X's in path and creates the file, which stays after close; the callers
// unlink it. After a short write the returned name is "".
std::string TempFile(const std::string& text)
{
    char path[] = "/tmp/pactestXXXXXX";
    int fd = mkstemp(path);
    if (fd >= 0)
    {
        if (write(fd, text.data(), text.size()) != (ssize_t)text.size())
            path[0] = 0;
        close(fd);
    }
    return path;
}

// pacparser's answer for each URL of the table, one line each.
std::vector<std::string> PacParserAnswers(const std::string& pacPath)
{
    std::string list;
    for (const auto& u : kUrls)
        list += std::string(u.first) + " " + u.second + "\n";
    const std::string listPath = TempFile(list);
    // The Python program travels as one double-quoted shell argument, so it must not contain
    // double quotes itself; the two paths become argv[1] and argv[2]. Its error output is
    // discarded, so a missing interpreter or module shows only as too few answers.
    const std::string command =
        "/usr/bin/python3 -W ignore -c \"import sys, pacparser\npacparser.init()\npacparser.parse_pac_file(sys.argv[1])\n"
        "for line in open(sys.argv[2]):\n  u, h = line.split()\n  print(pacparser.find_proxy(u, h))\" " +
        pacPath + " " + listPath + " 2>/dev/null";
    std::vector<std::string> answers;
    FILE* p = popen(command.c_str(), "r");
    char line[1024];
    while (p && fgets(line, sizeof line, p))
    {
        std::string s = line;
        // The line end is removed because the runner's answer, with which this is compared, has
        // none.
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        answers.push_back(s);
    }
    if (p)
        pclose(p);
    unlink(listPath.c_str());
    return answers;
}

TEST(PlatformWebProxyPac, AnswersEqualPacParser)
{
    for (const char* pac : kPacFiles)
    {
        const std::string path = TempFile(pac);
        const std::vector<std::string> expected = PacParserAnswers(path);
        unlink(path.c_str());
        // Must hold before the loop, which uses one index for both expected and kUrls: with an
        // answer missing, later ones would be compared with the wrong URL. ASSERT ends the test at
        // this point.
        ASSERT_EQ(expected.size(), sizeof kUrls / sizeof kUrls[0]) << "pacparser did not run";
        const PlatformWebProxyPacLimits spare{60000, 16u << 20}; // a loaded machine must not matter
        for (size_t i = 0; i < expected.size(); ++i)
        {
            char result[512], error[256];
            // Each URL gets a run of its own, so the script is compiled afresh and no global set
            // for one URL can affect the next.
            ASSERT_EQ(PlatformWebProxyRunPac(pac, strlen(pac), kUrls[i].first, kUrls[i].second, &spare, result,
                                             sizeof result, error, sizeof error),
                      PlatformWebProxyPacOk)
                << error;
            // Compares the whole text, separators and blanks included, not the parsed proxy list.
            EXPECT_EQ(result, expected[i]) << kUrls[i].first << "\n" << pac;
        }
    }
}

TEST(PlatformWebProxyPac, BoundsAndBrokenScripts)
{
    // Each case can end only one way: those that must time out get memory to spare, the
    // others time to spare, so a loaded machine does not change the outcome.
    const PlatformWebProxyPacLimits timeBound{300, 64u << 20};
    // 4u << 20 is 4194304 bytes. The script that doubles a one-character string would need that
    // many characters after 22 rounds, more than is left beside the interpreter's own data, so it
    // must hit the bound. The endless recursion is expected to meet the interpreter's call depth
    // limit before that, which is an ordinary error and hence ScriptError.
    const PlatformWebProxyPacLimits memoryBound{60000, 4u << 20};
    const struct
    {
        const char* script;
        const PlatformWebProxyPacLimits* limits;
        PlatformWebProxyPacStatus status;
    } cases[] = {
        {"function FindProxyForURL(u, h) { for (;;) {} }", &timeBound, PlatformWebProxyPacTimedOut},
        {"while (true) {} function FindProxyForURL(u, h) { return 'DIRECT'; }", &timeBound, PlatformWebProxyPacTimedOut},
        // Built-in functions that run long between interrupt checks.
        {"function FindProxyForURL(u, h) { var a = []; for (;;) a.push(new Array(4096).join('x') + a.length); }",
         &timeBound, PlatformWebProxyPacTimedOut},
        {"function FindProxyForURL(u, h) { var s = 'x'; for (;;) s = s + s; }", &memoryBound,
         PlatformWebProxyPacOutOfMemory},
        {"function FindProxyForURL(u, h) { return 1 + FindProxyForURL(u, h); }", &memoryBound,
         PlatformWebProxyPacScriptError},
        {"function FindProxyForURL(u, h) { throw new Error('no'); }", &memoryBound, PlatformWebProxyPacScriptError},
        {"function FindProxyForURL(u, h) { return 'DIRECT' ", &memoryBound, PlatformWebProxyPacScriptError},
        {"var FindProxyForURL = 3;", &memoryBound, PlatformWebProxyPacScriptError},
        {"", &memoryBound, PlatformWebProxyPacScriptError},
        {"function FindProxyForURL(u, h) { return 42; }", &memoryBound, PlatformWebProxyPacBadResult},
        {"function FindProxyForURL(u, h) { return new Array(2000).join('y'); }", &memoryBound,
         PlatformWebProxyPacBadResult},
        {"function FindProxyForURL(u, h) { return 'PROXY ' + h + ':1'; }", &memoryBound, PlatformWebProxyPacOk},
    };
    for (const auto& c : cases)
    {
        // The 512 bytes matter to one case: new Array(2000).join('y') gives 1999 letters, which
        // cannot fit, and so expects BadResult.
        char result[512], error[256];
        EXPECT_EQ(PlatformWebProxyRunPac(c.script, strlen(c.script), "http://h.example/", "h.example", c.limits, result,
                                         sizeof result, error, sizeof error),
                  c.status)
            << c.script << ": " << error;
    }
}

// The keyword may be in either case, blanks around entries are dropped, and an entry without a
// port stays as it is. " proxy a:1 ;PROXY b ; DIRECT; PROXY c:3" therefore gives "a:1;b", as
// nothing after DIRECT counts. Entries with a slash or an @ in the host are left out while later
// ones are still taken, and an answer with no usable entry means Direct.
TEST(PlatformWebProxyPac, AnswerGivesTheProxyList)
{
    const struct
    {
        const char* answer;
        PlatformWebProxyOutcome outcome;
        const char* list;
    } cases[] = {
        {"DIRECT", PlatformWebProxyDirect, ""},
        {"", PlatformWebProxyDirect, ""},
        {"PROXY a:1", PlatformWebProxyNamed, "a:1"},
        {" proxy a:1 ;PROXY b ; DIRECT; PROXY c:3", PlatformWebProxyNamed, "a:1;b"},
        {"DIRECT; PROXY a:1", PlatformWebProxyDirect, ""},
        {"SOCKS s:1080; HTTPS h:443; HTTP p:80", PlatformWebProxyNamed, "h:443;p:80"},
        {"SOCKS5 s:1080", PlatformWebProxyDirect, ""},
        {"PROXY evil/x:1; PROXY u@h:1; PROXY ok:2", PlatformWebProxyNamed, "ok:2"},
        {"PROXY", PlatformWebProxyDirect, ""},
    };
    for (const auto& c : cases)
    {
        char list[PLATFORM_WEB_PROXY_LIST_SIZE];
        EXPECT_EQ(PlatformWebProxyParsePacAnswer(c.answer, list), c.outcome) << c.answer;
        // Checked for Direct as well: the list must then be an empty string, not left unwritten.
        EXPECT_STREQ(list, c.list) << c.answer;
    }
}

TEST(PlatformWebProxyWpad, UrlsStopAtTheRegistrableDomain)
{
    const struct
    {
        const char* domain;
        uint16_t port;
        std::vector<std::string> urls;
    } cases[] = {
        {"a.b.example.co.uk", 0,
         {"http://wpad.a.b.example.co.uk/wpad.dat", "http://wpad.b.example.co.uk/wpad.dat",
          "http://wpad.example.co.uk/wpad.dat"}},
        {"Corp.Example.COM.", 8080, {"http://wpad.corp.example.com:8080/wpad.dat", "http://wpad.example.com:8080/wpad.dat"}},
        {"example.com", 0, {"http://wpad.example.com/wpad.dat"}},
        {"co.uk", 0, {}},
        {"com", 0, {}},
        {"localhost", 0, {}},
        {"10.0.0.1", 0, {}},
        {"bad..example.com", 0, {}},
        {"ex ample.com", 0, {}},
        {"", 0, {}},
    };
    for (const auto& c : cases)
    {
        char urls[PLATFORM_WEB_PROXY_MAX_WPAD_URLS][PLATFORM_WEB_PROXY_URL_SIZE];
        size_t n = PlatformWebProxyWpadUrls(c.domain, c.port, urls);
        // Builds one string from each of the first n rows, so count, order and text are compared
        // together; n = 0 gives an empty vector.
        EXPECT_EQ(std::vector<std::string>(urls, urls + n), c.urls) << c.domain;
    }
}

// The URL stays set in the "manual" and "none" cases, so only the mode can account for the false
// expected there. The "auto" case with an empty URL shows that the mode alone is not enough
// either.
TEST(PlatformWebProxySystem, DesktopScriptUrlOnlyInAutomaticMode)
{
    // An in-process settings store, so the user's own desktop settings are neither read
    // nor changed.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    PlatformWebProxySetBackend(PlatformWebProxyBackendSystem);
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // Looked up first because g_settings_new aborts the process when the schema is not installed;
    // this way only the one test fails. The lookup returns a reference that has to be released,
    // while the default source is not ours to free.
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE) : nullptr;
    ASSERT_NE(schema, nullptr) << "gsettings-desktop-schemas is not installed";
    g_settings_schema_unref(schema);
    GSettings* settings = g_settings_new("org.gnome.system.proxy");
    const struct
    {
        const char* mode;
        const char* url;
        bool found;
    } cases[] = {
        {"auto", "http://pac.corp.example/proxy.pac", true},
        {"auto", "", false},
        {"manual", "http://pac.corp.example/proxy.pac", false},
        {"none", "http://pac.corp.example/proxy.pac", false},
    };
    for (const auto& c : cases)
    {
        // The memory backend is shared by the GSettings objects of the process, so values written
        // through this one are visible to the code under test without a sync.
        g_settings_set_string(settings, "mode", c.mode);
        g_settings_set_string(settings, "autoconfig-url", c.url);
        char url[PLATFORM_WEB_PROXY_URL_SIZE];
        EXPECT_EQ(PlatformWebProxyGetSystemPacUrl(url, sizeof url), c.found) << c.mode << " " << c.url;
        // On false the buffer must hold "", so a caller that ignores the return value does not
        // read leftovers from an earlier call.
        EXPECT_STREQ(url, c.found ? c.url : "") << c.mode;
    }
    g_object_unref(settings);
}

} // namespace
