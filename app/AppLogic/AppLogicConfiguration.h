// AppLogicConfiguration: the client's settings as the one record the GUI reads and writes
// (ZivraClientRequestConfiguration, 26,660 bytes). Reading fills it from the configuration
// store, the device selection and the logic; writing compares a complete record with a fresh
// reading and applies only the fields that differ, in a fixed order, adding one failure bit
// per field that could not be applied and going on with the next. Both run on the caller's
// thread. The record carries the user's and the web proxy's passwords in clear: they are
// never logged, and every copy the handlers make is wiped before it goes out of scope.
#pragma once

#include <cstdint>

struct AppLogic;

// Failure bits of the set request.
#define APP_CONFIG_SET_MIC_INDEX 0x8u
#define APP_CONFIG_SET_MIC_SELECT 0x10u
#define APP_CONFIG_SET_SPEAKER_INDEX 0x20u
#define APP_CONFIG_SET_SPEAKER_SELECT 0x40u
#define APP_CONFIG_SET_CAMERA_INDEX 0x80u
#define APP_CONFIG_SET_CAMERA_SELECT 0x100u
#define APP_CONFIG_SET_USER_ID 0x200u
#define APP_CONFIG_SET_PASSWORD 0x400u
#define APP_CONFIG_SET_MANAGER_ADDRESS 0x800u
#define APP_CONFIG_SET_MANAGER_PORT 0x1000u
#define APP_CONFIG_SET_MEDIA_LOW_PORT 0x2000u
#define APP_CONFIG_SET_MEDIA_HIGH_PORT 0x4000u
#define APP_CONFIG_SET_LOGGING 0x8000u
#define APP_CONFIG_SET_AUTO_ANSWER 0x10000u
#define APP_CONFIG_SET_LOG_WINDOW 0x40000u
#define APP_CONFIG_SET_ENTRY_TONE 0x80000u
#define APP_CONFIG_SET_VIDEO_PREFERENCE 0x100000u
#define APP_CONFIG_SET_LOOPBACK_POLICY 0x200000u
#define APP_CONFIG_SET_ECHO_CANCELLATION 0x1000000u
#define APP_CONFIG_SET_GAIN_CONTROL 0x2000000u

// GET_CONFIGURATION: 2 when size is not the record's, else the record filled and 0.
uint32_t OnGuiGetConfigurationRequest(AppLogic* logic, void* record, uint32_t size);
// SET_CONFIGURATION: 2 when size is not the record's, else the sum of the failure bits (0
// when everything applied).
uint32_t OnGuiSetConfigurationRequest(AppLogic* logic, void* record, uint32_t size);
