// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The PAC runner: one duktape heap per call, its allocations counted against the memory
// bound and its bytecode interrupted at the time bound.
#include "webproxy/PlatformWebProxy.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "duktape.h"
#include "netif/PlatformNetif.h"

namespace
{

// Runs one PAC script in a Duktape heap that lives for a single call and turns the way it ended
// into a status. PlatformWebProxyRunPac fills a Runner with the bounds and passes it as the heap's
// udata, so the allocator functions and the interrupt check PlatformWebProxyPacCheckTimeout share
// it. RunJob, inside duk_safe_call, installs the helpers, runs the script's top level, calls
// FindProxyForURL and leaves the outcome in a Job. The Runner's flags are read after that call to
// tell a bound that was hit from an ordinary script error.
struct Runner
{
    // Built-in functions run without the interpreter's interrupt check, but they allocate:
    // the allocator ends a run past its time too.
    bool Expired()
    {
        if (!active)
            return false;
        // The flag latches: once the deadline has passed, every later check in the run says so
        // too, and a script that catches the first failure is stopped again at the next one. The
        // steady clock keeps changes of the system time out of the bound.
        if (!timedOut && std::chrono::steady_clock::now() >= deadline)
            timedOut = true;
        return timedOut;
    }

    std::chrono::steady_clock::time_point deadline;
    // The bounds hold only while the script runs: the heap's creation, the reading of its
    // error and its destruction must be able to allocate, or the interpreter would throw
    // where nothing catches.
    bool active = false;
    bool timedOut = false;
    size_t limit = 0;
    // Sum of the sizes handed out, headers not included. It is kept even while active is false, so
    // what the heap takes at its creation leaves less of limit for the script.
    size_t used = 0;
    bool outOfMemory = false;
};

// Each block carries its size in front, so realloc and free can keep the count.
const size_t kHeader = 16;

// A refusal because of the time does not set outOfMemory; that keeps the two causes apart when the
// status is chosen.
void* Alloc(void* udata, duk_size_t size)
{
    Runner* r = static_cast<Runner*>(udata);
    // Once the bound is hit the run is over: refusing at once spares the interpreter the
    // garbage collections it would try before each new failure.
    if (size == 0 || (r->active && r->outOfMemory) || r->Expired())
        return nullptr;
    // Comparing size with limit first keeps limit - size from wrapping below zero. With limit 100
    // and used 70, a request for 40 is refused because 70 > 60, while one for 30 just fits.
    if (r->active && (size > r->limit || r->used > r->limit - size))
    {
        r->outOfMemory = true;
        return nullptr;
    }
    char* block = static_cast<char*>(malloc(size + kHeader));
    if (!block)
    {
        r->outOfMemory = true;
        return nullptr;
    }
    memcpy(block, &size, sizeof size);
    r->used += size;
    // The header takes 16 bytes, more than the size needs, so that the caller's pointer keeps the
    // 16-byte alignment of malloc's block.
    return block + kHeader;
}

void Free(void* udata, void* ptr)
{
    if (!ptr)
        return;
    Runner* r = static_cast<Runner*>(udata);
    char* block = static_cast<char*>(ptr) - kHeader;
    size_t size;
    memcpy(&size, block, sizeof size);
    r->used -= size;
    free(block);
}

// Follows the realloc contract: null ptr allocates, size 0 frees, and a null return for a larger
// size leaves the old block valid and still counted. Shrinking is let through even after a bound
// was hit, since it takes no new memory.
void* Realloc(void* udata, void* ptr, duk_size_t size)
{
    if (!ptr)
        return Alloc(udata, size);
    if (size == 0)
    {
        Free(udata, ptr);
        return nullptr;
    }
    Runner* r = static_cast<Runner*>(udata);
    char* block = static_cast<char*>(ptr) - kHeader;
    size_t old;
    memcpy(&old, block, sizeof old);
    if (((r->active && r->outOfMemory) || r->Expired()) && size > old)
        return nullptr;
    // Only the growth is held against the bound. With limit 140 and used 90, growing a block from
    // 40 to 100 asks for 60 more and is refused, because 90 > 80.
    if (r->active && size > old && (size - old > r->limit || r->used > r->limit - (size - old)))
    {
        r->outOfMemory = true;
        return nullptr;
    }
    char* grown = static_cast<char*>(realloc(block, size + kHeader));
    if (!grown)
    {
        r->outOfMemory = true;
        return nullptr;
    }
    // realloc carried the old header along, so the new size must replace it, or the next Free
    // would subtract the wrong amount from used.
    memcpy(grown, &size, sizeof size);
    r->used = r->used - old + size;
    return grown + kHeader;
}

// Reached only for an error outside every protected call, which the runner never makes.
void Fatal(void*, const char* message)
{
    fprintf(stderr, "PAC interpreter fatal error: %s\n", message ? message : "");
    abort();
}

// First IPv4 address of name, "" when it has none.
std::string ResolveV4(const char* name)
{
    if (!name || !*name)
        return std::string();
    in_addr literal;
    // A dotted IPv4 literal is its own answer and never reaches the resolver.
    if (inet_pton(AF_INET, name, &literal) == 1)
        return name;
    PlatformNetifAddressList list{};
    std::string found;
    if (PlatformNetifResolve(name, PLATFORM_NETIF_FAMILY_INET, false, &list, nullptr) == PlatformNetifResolveOk)
    {
        for (uint32_t i = 0; i < list.count && found.empty(); ++i)
        {
            if (list.addresses[i].family != PLATFORM_NETIF_FAMILY_INET)
                continue;
            char text[INET_ADDRSTRLEN];
            if (inet_ntop(AF_INET, list.addresses[i].bytes, text, sizeof text))
                found = text;
        }
    }
    // Reached whether or not the lookup succeeded; the list starts out zeroed, so there is a
    // defined value to free in both cases.
    PlatformNetifFreeAddressList(&list);
    return found;
}

// Pushes null for a name without an IPv4 address, which is what isResolvable and isInNet in the
// helpers compare with. The function is registered with one argument, so index 0 exists even when
// the script passes none. Returning 1 tells Duktape that the value on top of the stack is the
// result.
duk_ret_t DnsResolve(duk_context* ctx)
{
    std::string address = ResolveV4(duk_safe_to_string(ctx, 0));
    if (address.empty())
        duk_push_null(ctx);
    else
        duk_push_string(ctx, address.c_str());
    return 1;
}

duk_ret_t MyIpAddress(duk_context* ctx)
{
    std::string found;
    PlatformNetifAdapterList list{};
    if (PlatformNetifGetAdapters(&list))
    {
        for (uint32_t i = 0; i < list.count && found.empty(); ++i)
        {
            const PlatformNetifAdapter& a = list.adapters[i];
            if (!a.operational || a.ifType == PLATFORM_NETIF_IFTYPE_LOOPBACK)
                continue;
            for (uint32_t j = 0; j < a.addresses.count && found.empty(); ++j)
            {
                char text[INET_ADDRSTRLEN];
                if (a.addresses.addresses[j].family == PLATFORM_NETIF_FAMILY_INET &&
                    inet_ntop(AF_INET, a.addresses.addresses[j].bytes, text, sizeof text))
                    found = text;
            }
        }
        PlatformNetifFreeAdapters(&list);
    }
    duk_push_string(ctx, found.empty() ? "127.0.0.1" : found.c_str());
    return 1;
}

// The standard helper functions that need no system service, in the script's own language.
const char kHelpers[] = R"JS(
function isPlainHostName(host) { return String(host).indexOf('.') < 0; }
function dnsDomainIs(host, domain) {
  host = String(host); domain = String(domain);
  return host.length >= domain.length && host.substring(host.length - domain.length) == domain;
}
function localHostOrDomainIs(host, hostdom) {
  host = String(host); hostdom = String(hostdom);
  return host == hostdom || hostdom.lastIndexOf(host + '.', 0) == 0;
}
function isResolvable(host) { return dnsResolve(host) != null; }
function __pacAddr(ip) {
  var p = String(ip).split('.');
  if (p.length != 4) return null;
  var v = 0;
  for (var i = 0; i < 4; i++) {
    if (!/^\d{1,3}$/.test(p[i]) || +p[i] > 255) return null;
    v = v * 256 + (+p[i]);
  }
  return v;
}
function isInNet(host, pattern, mask) {
  var ip = /^\d+\.\d+\.\d+\.\d+$/.test(String(host)) ? String(host) : dnsResolve(host);
  if (ip == null) return false;
  var a = __pacAddr(ip), p = __pacAddr(pattern), m = __pacAddr(mask);
  if (a == null || p == null || m == null) return false;
  for (var i = 0; i < 4; i++) {
    var d = Math.pow(256, 3 - i);
    var ab = Math.floor(a / d) % 256, pb = Math.floor(p / d) % 256, mb = Math.floor(m / d) % 256;
    if ((ab & mb) != (pb & mb)) return false;
  }
  return true;
}
function dnsDomainLevels(host) { return String(host).split('.').length - 1; }
function shExpMatch(str, shexp) {
  var re = String(shexp).replace(/[.+^${}()|[\]\\\/]/g, '\\$&').replace(/\*/g, '.*').replace(/\?/g, '.');
  return new RegExp('^' + re + '$').test(String(str));
}
var __pacDays = ['SUN', 'MON', 'TUE', 'WED', 'THU', 'FRI', 'SAT'];
var __pacMonths = ['JAN', 'FEB', 'MAR', 'APR', 'MAY', 'JUN', 'JUL', 'AUG', 'SEP', 'OCT', 'NOV', 'DEC'];
function __pacGmt(args) { return args.length > 0 && args[args.length - 1] == 'GMT'; }
function __pacArgs(args) {
  var a = Array.prototype.slice.call(args);
  if (a.length > 0 && a[a.length - 1] == 'GMT') a.pop();
  return a;
}
function __pacInRange(v, lo, hi) { return lo <= hi ? (v >= lo && v <= hi) : (v >= lo || v <= hi); }
function weekdayRange() {
  var a = __pacArgs(arguments), now = new Date();
  var d = __pacGmt(arguments) ? now.getUTCDay() : now.getDay();
  var lo = __pacDays.indexOf(String(a[0])), hi = a.length > 1 ? __pacDays.indexOf(String(a[1])) : lo;
  if (lo < 0 || hi < 0) return false;
  return __pacInRange(d, lo, hi);
}
function dateRange() {
  var a = __pacArgs(arguments), now = new Date(), gmt = __pacGmt(arguments);
  var day = gmt ? now.getUTCDate() : now.getDate();
  var mon = gmt ? now.getUTCMonth() : now.getMonth();
  var year = gmt ? now.getUTCFullYear() : now.getFullYear();
  function part(x) {
    var m = __pacMonths.indexOf(String(x));
    if (m >= 0) return {k: 'm', v: m};
    var n = +x;
    if (isNaN(n)) return null;
    return n > 31 ? {k: 'y', v: n} : {k: 'd', v: n};
  }
  var ps = [];
  for (var i = 0; i < a.length; i++) { var p = part(a[i]); if (p == null) return false; ps.push(p); }
  function val(p) { return p.k == 'm' ? mon : (p.k == 'y' ? year : day); }
  if (ps.length == 1) return val(ps[0]) == ps[0].v;
  if (ps.length == 2 && ps[0].k == ps[1].k) return __pacInRange(val(ps[0]), ps[0].v, ps[1].v);
  if (ps.length % 2 != 0) return false;
  var half = ps.length / 2, cur = 0, lo = 0, hi = 0;
  for (var j = 0; j < half; j++) {
    var w = ps[j].k == 'y' ? 10000 : (ps[j].k == 'm' ? 100 : 1);
    cur += val(ps[j]) * w; lo += ps[j].v * w; hi += ps[j + half].v * w;
  }
  return __pacInRange(cur, lo, hi);
}
function timeRange() {
  var a = __pacArgs(arguments), now = new Date(), gmt = __pacGmt(arguments);
  var h = gmt ? now.getUTCHours() : now.getHours();
  var m = gmt ? now.getUTCMinutes() : now.getMinutes();
  var s = gmt ? now.getUTCSeconds() : now.getSeconds();
  for (var i = 0; i < a.length; i++) if (isNaN(+a[i])) return false;
  a = a.map(Number);
  if (a.length == 1) return h == a[0];
  if (a.length == 2) return a[0] <= a[1] ? (h >= a[0] && h < a[1]) : (h >= a[0] || h < a[1]);
  var cur = h * 3600 + m * 60 + s, lo, hi;
  if (a.length == 4) { lo = a[0] * 3600 + a[1] * 60; hi = a[2] * 3600 + a[3] * 60; }
  else if (a.length == 6) { lo = a[0] * 3600 + a[1] * 60 + a[2]; hi = a[3] * 3600 + a[4] * 60 + a[5]; }
  else return false;
  return __pacInRange(cur, lo, hi);
}
)JS";

// Input and output of RunJob. The object belongs to PlatformWebProxyRunPac, outside the protected
// call, so answer is destroyed properly even when an error unwinds out of RunJob. The pointers are
// borrowed and must stay valid until duk_safe_call returns.
struct Job
{
    const char* script;
    size_t length;
    const char* url;
    const char* host;
    std::string answer;
    // Set instead of raising an error, so that a wrong answer type becomes BadResult and not
    // ScriptError.
    bool notText = false;
};

// An interpreter error in any step leaves this function at once for duk_safe_call. Keep locals
// with destructors out of it: Duktape unwinds with longjmp by default, which would skip them.
duk_ret_t RunJob(duk_context* ctx, void* udata)
{
    Job* job = static_cast<Job*>(udata);
    duk_push_c_function(ctx, &DnsResolve, 1);
    duk_put_global_string(ctx, "dnsResolve");
    duk_push_c_function(ctx, &MyIpAddress, 0);
    duk_put_global_string(ctx, "myIpAddress");
    // The helpers go in before the script because its top-level code may already call them; a
    // script that defines a function of the same name replaces the helper. The compile call takes
    // the file name from the stack top, where it serves error messages, and sizeof - 1 leaves out
    // the closing NUL.
    duk_push_string(ctx, "helpers");
    duk_compile_lstring_filename(ctx, 0, kHelpers, sizeof kHelpers - 1);
    duk_call(ctx, 0);
    duk_pop(ctx);

    duk_push_string(ctx, "proxy.pac");
    duk_compile_lstring_filename(ctx, 0, job->script, job->length);
    duk_call(ctx, 0);
    // The value of the script's top level is dropped; what counts is the globals it leaves behind.
    duk_pop(ctx);

    duk_get_global_string(ctx, "FindProxyForURL");
    // A missing global reads as undefined, so an empty script ends here just as "var
    // FindProxyForURL = 3;" does.
    if (!duk_is_function(ctx, -1))
        return duk_error(ctx, DUK_ERR_REFERENCE_ERROR, "FindProxyForURL is not a function");
    duk_push_string(ctx, job->url);
    duk_push_string(ctx, job->host);
    duk_call(ctx, 2);
    // The answer is not coerced: a script that returns 42 sets notText and does not yield "42".
    if (!duk_is_string(ctx, -1))
        job->notText = true;
    else
    {
        duk_size_t n = 0;
        const char* text = duk_get_lstring(ctx, -1, &n);
        // The text belongs to the interpreter's heap and goes away with it, hence the copy. Its
        // length is taken along because a JavaScript string may contain NUL characters.
        job->answer.assign(text, n);
    }
    return 0;
}

// Cuts text to size - 1 bytes and always terminates: "DIRECT" into 5 bytes gives "DIRE". A null or
// zero-sized buffer is left alone, so callers may pass no error buffer.
void Copy(char* out, size_t size, const std::string& text)
{
    if (!out || size == 0)
        return;
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    memcpy(out, text.data(), n);
    out[n] = 0;
}

} // namespace

// Answers 1 on every call once a bound was hit, not just the first time, so a script cannot carry
// on from a catch block. The memory flag counts too: a script that catches the failed allocation
// is ended at the next check. It has C linkage so that C code can call it by this name.
extern "C" duk_bool_t PlatformWebProxyPacCheckTimeout(void* udata)
{
    Runner* r = static_cast<Runner*>(udata);
    if (!r)
        return 0;
    return r->Expired() || (r->active && r->outOfMemory) ? 1 : 0;
}

PlatformWebProxyPacLimits PlatformWebProxyPacDefaultLimits()
{
    return PlatformWebProxyPacLimits{2000, 16u << 20};
}

PlatformWebProxyPacStatus PlatformWebProxyRunPac(const char* script, size_t length, const char* url, const char* host,
                                                 const PlatformWebProxyPacLimits* limits, char* result,
                                                 size_t resultSize, char* error, size_t errorSize)
{
    // Both buffers are emptied first, so each failure path leaves result as "".
    Copy(result, resultSize, "");
    Copy(error, errorSize, "");
    const PlatformWebProxyPacLimits bounds = limits ? *limits : PlatformWebProxyPacDefaultLimits();
    if (!script)
    {
        Copy(error, errorSize, "no script");
        return PlatformWebProxyPacScriptError;
    }
    Runner runner;
    runner.limit = bounds.memoryBytes;
    // The clock starts before the heap is created, so setup uses up some of the time, though the
    // deadline is not checked until active is set.
    runner.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bounds.timeMs);
    // The heap keeps the address of runner, which must therefore outlive it; duk_destroy_heap
    // below comes before the return. As active is still false, a null here means that malloc
    // failed, not that the bound was reached.
    duk_context* ctx = duk_create_heap(&Alloc, &Realloc, &Free, &runner, &Fatal);
    if (!ctx)
    {
        Copy(error, errorSize, "interpreter could not start");
        return PlatformWebProxyPacOutOfMemory;
    }
    Job job{script, length, url ? url : "", host ? host : "", std::string(), false};
    runner.active = true;
    // Asks for one result, so exactly one value is on the stack afterwards: undefined on success,
    // as RunJob returns none, or the error, which index -1 reads below.
    const duk_int_t rc = duk_safe_call(ctx, &RunJob, &job, 0, 1);
    runner.active = false;
    PlatformWebProxyPacStatus status = PlatformWebProxyPacOk;
    if (rc != DUK_EXEC_SUCCESS)
    {
        // After a bound is hit the heap may not run anything more, so only a plain error
        // is turned into text.
        if (runner.timedOut)
        {
            status = PlatformWebProxyPacTimedOut;
            Copy(error, errorSize, "the script ran past its time bound");
        }
        else if (runner.outOfMemory)
        {
            status = PlatformWebProxyPacOutOfMemory;
            Copy(error, errorSize, "the script ran past its memory bound");
        }
        else
        {
            status = PlatformWebProxyPacScriptError;
            Copy(error, errorSize, duk_safe_to_string(ctx, -1));
        }
    }
    else if (job.notText)
    {
        status = PlatformWebProxyPacBadResult;
        Copy(error, errorSize, "FindProxyForURL did not return a string");
    }
    else if (job.answer.size() >= resultSize || job.answer.find('\0') != std::string::npos)
    {
        status = PlatformWebProxyPacBadResult;
        Copy(error, errorSize, "FindProxyForURL answer does not fit");
    }
    else
        Copy(result, resultSize, job.answer);
    duk_destroy_heap(ctx);
    return status;
}
