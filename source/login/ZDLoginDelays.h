// ZDLoginDelays: the sign-in roads' fixed delays, in milliseconds, shared by the login controller
// and the login window; a test may shorten them before it builds the controller. Tests of the
// whole program shorten three of them through the environment (a value from 1 ms up to the
// delay): ZD_LOGIN_FALLBACK_MS, ZD_LOGIN_SIGNED_OUT_MS and ZD_LOGIN_ATTEMPT_TIMEOUT_MS.
struct ZDLoginDelays
{
    int startupFallbackMs = 90000;  // start-up to the login window when nothing signed the user in
    int signedOutMs = 7000;         // a sign-out by the bridge to the login window
    int firstContactsRetryMs = 1000;
    int entityIdRetryMs = 200;
    int attemptTimeoutMs = 60000;   // the login window's limit of one attempt
    int probeDelayMs = 2000;        // last portal edit to the login window's portal probe
};
ZDLoginDelays& ZDGetLoginDelays();
