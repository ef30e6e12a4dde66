// The preferred device models, by table and rank (a row's position among the rows of its
// table). A device whose name contains a model text is recommended; the rank orders them.
// Changing the preferences means changing these rows only.
#include "app/DeviceSelection/ZivraClientDeviceSelectionInternal.h"

const DeviceSelectionModelRow g_DeviceSelectionModels[] = {
    {DeviceSelectionModelAudio, "Microsoft LifeChat LX-3000"},
    {DeviceSelectionModelAudio, "Logitech ClearChat Comfort USB"},
    {DeviceSelectionModelAudio, "Logitech USB Headset"},
    {DeviceSelectionModelAudio, "Plantronics Savi 7"},
    {DeviceSelectionModelAudio, "Plantronics Voyager PRO UC B230"},
    {DeviceSelectionModelAudio, "Voyager PRO"},
    {DeviceSelectionModelAudio, "Plantronics C435"},
    {DeviceSelectionModelAudio, "Plantronics C520-M"},
    {DeviceSelectionModelAudio, "Chat 60"},
    {DeviceSelectionModelAudio, "Logitech H820e"},
    {DeviceSelectionModelAudio, "Konftel 300 Audio"},
    {DeviceSelectionModelAudio, "BCC950 ConferenceCam"},
    {DeviceSelectionModelAudio, "Phnx MT202PCS"},
    {DeviceSelectionModelAudio, "Phnx MT202pcs"},
    {DeviceSelectionModelAudio, "Phnx Quattro3"},
    {DeviceSelectionModelAudio, "Logitech B530 USB Headset"},
    {DeviceSelectionModelAudio, "Chat 50"},
    {DeviceSelectionModelAudio, "Plantronics P420"},
    {DeviceSelectionModelAudio, "Calisto P800 Series"},
    {DeviceSelectionModelAudio, "Calisto 800 Series"},
    {DeviceSelectionModelAudio, "Yamaha PJP-20UR"},
    {DeviceSelectionModelAudio, "YAMAHA PJP-20UR"},
    {DeviceSelectionModelAudio, "Yamaha PJP-25UR"},
    {DeviceSelectionModelAudio, "YAMAHA PJP-25UR"},
    {DeviceSelectionModelAudio, "YAMAHA PJP-10UR"},
    {DeviceSelectionModelAudio, "Yamaha PJP-10UR"},
    {DeviceSelectionModelCamera, "VF0610 Live!Cam Socialize HD"},
    {DeviceSelectionModelCamera, "BCC950 ConferenceCam"},
    {DeviceSelectionModelCamera, "Microsoft LifeCam Studio"},
    {DeviceSelectionModelCamera, "Logitech HD Pro Webcam C920"},
    {DeviceSelectionModelCamera, "Logitech HD Pro Webcam C910"},
    {DeviceSelectionModelCamera, "Logitech B910 HD Webcam"},
    {DeviceSelectionModelCamera, "Logitech Webcam Pro 9000"},
    {DeviceSelectionModelCamera, "ConferenceCam CC3000e"},
    {DeviceSelectionModelCamera, "Logitech Webcam C930e"},
    // Headsets whose own echo handling is not trusted: echo cancellation stays on.
    {DeviceSelectionModelAecException, "Logitech ClearChat Comfort USB"},
    {DeviceSelectionModelAecException, "Logitech USB Headset"},
};
const uint32_t g_DeviceSelectionModelCount = sizeof(g_DeviceSelectionModels) / sizeof(g_DeviceSelectionModels[0]);
