// The framework object's record and the helpers its files share (AppLogicMedia*.cpp and their
// tests).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "Cs/transport/KemCsTlsTransport.h"
#include "Cs/transport/KemCsWebProxyTransport.h"
#include "Cs/transport/KemCsZivraProxyTcpTransport.h"
#include "Cs/transport/KemCsZivraProxyUdpTransport.h"
#include "Rtp/KemSrtp.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemTcpTransport.h"
#include "Transport/KemTransportAddress.h"
#include "Transport/KemUdpTransport.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/KemAppRendererReadBack.h"
#include "appframework/call/KemResourceMonitor.h"
#include "Render/KemAudioDebugDialog.h"
#include "app/AppLogic/AppLogicMedia.h"

// One transport stack: a loop, its base transport (TCP or UDP), the optional web-proxy,
// conference-proxy and TLS layers, and the top registered with the transport manager.
struct AppLogicTransportStack
{
    bool loopBuilt;
    KemSocketTimerLoop loop;
    bool tcpBuilt;
    KemTcpTransport tcp;
    bool udpBuilt;
    KemUdpTransport udp;
    KemCsWebProxyTransport* webProxy;
    KemCsZivraProxyTcpTransport* tcpTunnel;
    KemCsZivraProxyUdpTransport* udpTunnel;
    KemCsTlsTransport* tls;
    KemTransport* current;
    bool registered;
    bool defaultRemoved; // the default transport of the name was unregistered for this stack
    bool webProxyTls;    // TLS on the hop to the web proxy (its port is 443)
    bool defaultsHeld;   // the default transports are built (counted) while the stack lives
};

// What a stack goes through: the web proxy (address empty: none) with its port text and
// credentials, the conference proxy (address empty: none) with its port text and TLS.
struct AppLogicStackProxies
{
    const char* webProxyAddress;
    const char* webProxyPort;
    const char* webProxyUser;
    const char* webProxyPassword;
    const char* zivraProxyAddress;
    const char* zivraProxyPort;
    bool zivraProxyTls;
};

struct AppLogicFramework
{
    KemAppParticipantHandle participant; // the application participant's slot; null between calls
    // Read without the object's lock by the call road's callbacks on framework threads.
    std::atomic<KemLocalParticipant*> localParticipant;
    KemAppCapturer capturer;
    bool capturerBuilt;
    KemAppRenderer renderer;
    bool rendererBuilt;
    bool windowModulesHeld;
    KemResourceMonitor resourceMonitor;
    AppLogicTransportStack signaling;
    AppLogicTransportStack media;
    SrtpFactory srtp;
    bool srtpBuilt;
    bool viaZivraProxy;
    bool viaWebProxy;
    bool signalingOverTls;
    int32_t cachedValues[2];
    bool selfViewWatchAttached;
    bool previewStarted;
    // the capturer's last records (kinds 0 and 1), read by the statistics; the capturer reports
    // from the logic's thread (a camera started) and from the sender's (an encoder installed),
    // so both are kept under their own lock
    std::mutex recordsLock;
    uint8_t captureRecord[16];
    KemAppEncodeParameters encodeRecord;
    char localUri[258];
    // the "Audio Debug" window's object (optional): opened by request 301800, its devices follow
    // the selected speaker and microphone
    KemAudioDebugDialog audioDebug;
    bool audioDebugBuilt;
    // the shared-memory export's read-back of the renderer's composed picture (runs only while
    // the export is on; stopped before the renderer goes)
    KemAppRendererReadBack readBack;
};

// The web proxy that carries a call's stacks to the conference proxy at destination (its host):
// the settings' web-proxy question for it (manual or the system's: the configured proxy, a PAC
// script, auto-detection; the exception list), answered by web-proxy discovery. False, with
// every field empty, when the connection goes direct. The password is wiped at destruction.
struct AppLogicParticipantWebProxy
{
    char address[257];
    char port[6];
    char user[128];
    char password[257];
    ~AppLogicParticipantWebProxy();
};
bool AppLogicMediaFindWebProxy(AppLogic* logic, const char* destination, AppLogicParticipantWebProxy* out);

// The port of a proxy's port text: its decimal value, 443 when 0, absent or not a port.
uint16_t AppLogicProxyPort(const char* text);
// Builds the signalling (TCP, proxies, TLS) or media (UDP direct, TCP through proxies) stack and
// registers its top with the transport manager, replacing the default of its name. proxies null:
// none. False (logged) with nothing left built.
bool CreateCsSignalingTransport(AppLogic* logic, AppLogicTransportStack* stack, const AppLogicStackProxies* proxies,
                                bool overTls);
bool CreateCsMediaTransport(AppLogic* logic, AppLogicTransportStack* stack, const AppLogicStackProxies* proxies);
void DestroyCsSignalingTransport(AppLogicTransportStack* stack, bool overTls);
void DestroyCsMediaTransport(AppLogicTransportStack* stack);

// The signalling listener of the participant: its SCIP URI (the participant ID as host, the
// local signalling port, transport "TCP" or "TLS") and its local address on transport
// (0.0.0.0, connection mode active; secure: the TLS settings below). False (logged) when
// either cannot be made; local is then not built.
bool LogicCreateSignalingTransportAddress(AppLogic* logic, KemTransport* transport, bool secure, std::string* uri,
                                          KemTransportAddress* local);
// The media addresses: 0.0.0.0:0 through the conference proxy, else one per valid local address,
// each with the port range low-high. False (out not built) without a valid address.
bool LogicCreateMediaTransportAddress(AppLogic* logic, AppLogicFramework* f, KemVector_KemTransportAddress* out,
                                      uint16_t low, uint16_t high);
// The TLS settings of a signalling address towards the router: the trusted bundle as the
// authority list, and host-name verification unless "Account Without Certificate" is set.
bool LogicSetSecureSignalingAddress(AppLogic* logic, KemTransportAddress* address);

// The valid addresses as text, comma separated.
std::string AppLogicValidAddressesText(const AppLogicSocketAddress* list, uint32_t count);
// The framework object when there is one (acquire).
AppLogicFramework* AppLogicMediaFramework(AppLogic* logic);

// ---- framework callbacks (AppLogicMediaCallbacks.cpp) ----
void AppLogicCapturerCallback(KemAppCapturer* capturer, int32_t kind, const void* record, void* logic);
void AppLogicRendererDecodeLimitCallback(KemAppRenderer* renderer, uint32_t kind,
                                         const KemAppRendererDecodeLimit* limit, void* logic);
void AppLogicRegisterRendererCallbacks(AppLogic* logic, AppLogicFramework* framework);

// Re-reads the valid addresses into the logic's list; true when it changed (OUT 2860 sent when
// report).
bool AppLogicMediaRefreshAddresses(AppLogic* logic, bool report);
// A copy of the stored valid addresses; returns their count.
uint32_t AppLogicMediaCopyValidAddresses(AppLogic* logic, AppLogicSocketAddress list[APP_LOGIC_MAX_VALID_ADDRESSES]);
// The renderer's first camera frame of a call: OUT 4030 (armed again for every participant).
void AppLogicRendererFirstFrame(KemAppRenderer* renderer, void* logic);
