// AppFeccConference: the set-up of the far-end camera control for one call. It builds the
// module's conference client on the call's local participant, routes the local participant's
// generic data "Camera" and its conference generic data to the module, and fills the module's
// AppFeccServices from the real objects: the conference client (camera, VISCA and text
// messages, the camera, recorder and participant tables), the local participant (remote
// participants with their sources and selection positions, the ZCAP carriers), the renderer
// (pin and video mode) and the configuration store (FECC-endpoint and FECC-controller
// options). What only the application logic knows comes through AppFeccLogic.
//
// Threads: set-up and teardown on the application logic's event thread; the callbacks it
// installs run on the local participant's delivery thread and go straight to the module.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemTimer.h"

struct AppConfiguration;
struct KemAppRenderer;
struct KemLocalParticipant;

// The application logic's side. Every entry may be null (the module's default then holds).
struct AppFeccLogic
{
    void* data;
    uint32_t (*callState)(void* data); // AppFeccCallState
    bool (*hasConferenceObjects)(void* data);
    bool (*lectureMode)(void* data);
    const char* (*localEndpointId)(void* data);
    // The configuration store the FECC options are read from at each use; null: the options'
    // defaults (endpoint off, controller on).
    AppConfiguration* (*configuration)(void* data);
    void (*sendOutEvent)(void* data, uint32_t event, const void* record, uint32_t size);
    bool (*portalFeature)(void* data, uint32_t feature);
    const char* (*guestTag)(void* data);
    void (*postInEvent)(void* data, uint32_t event, const void* record, uint32_t size);
};

// Set-up when the local participant of a call exists: the module's conference client on lp
// (its camera-table callback only with the FECC-controller option on), the generic-data
// routes, then the module's own set-up. renderer may be null (pin and video mode then fail).
// False when the conference client cannot be built (logged; the module is set up without it:
// ZCAP still runs, conference messages fail). AppFeccConfClientUninit undoes it all.
bool AppFeccConfClientInit(const AppFeccLogic* logic, KemLocalParticipant* lp, KemAppRenderer* renderer,
                           KemTimerManager* timerManager, KemAllocator* allocator);
