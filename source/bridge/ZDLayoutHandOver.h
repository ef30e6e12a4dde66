// ZDLayoutHandOver: what a state machine that reads and changes the conference layout during its
// own hand-shake (far-end camera control, lecture mode) offers the bridge; ZDLayoutAccess: what
// the bridge offers such a machine. The bridge holds each
// machine through a shared pointer that may be empty (an empty one is not in progress) and,
// while the machine is in progress, hands it a copy of every layout it reads or changes. The
// machine owns the copy it is given; the caller of the layout operation keeps its own object, so
// nothing is freed twice and no machine keeps an object its caller frees.
#pragma once

class ZDRequestResponseConferenceLayout;

class ZDLayoutHandOver
{
public:
    virtual ~ZDLayoutHandOver() = default;
    // True while the machine's hand-shake runs.
    virtual bool IsInProgress() const = 0;
    // The layout as read (changed false: the camera-control machine's current layout, the
    // lecture machine's settings to restore) or as just changed (changed true). Takes ownership.
    virtual void TakeLayout(ZDRequestResponseConferenceLayout* layout, bool changed) = 0;
};

// The conference layout as a machine reads and changes it: the bridge implements it (a test may
// fake it). Bridge thread.
class ZDLayoutAccess
{
public:
    virtual ~ZDLayoutAccess() = default;
    // Fills the query from the library and takes the object: it goes to the GUI, or is freed once
    // a machine in progress got its copy.
    virtual void GetConferenceLayout(ZDRequestResponseConferenceLayout* layout) = 0;
    // Changes the layout as the object says; the object stays the caller's.
    virtual void SetConferenceLayout(ZDRequestResponseConferenceLayout* layout) = 0;
};
