// ZDLectureModeState: the lecture-mode layout hand-shake, as far as the bridge needs it so far
// (least form). Entering lecture mode it reads the conference layout, keeps its participant
// limit and preferred flag to restore, and limits the drawn participants (1 while listening, 0
// while presenting); leaving, it puts the kept limit and flag back. The bridge owns and drives
// it on its own thread and, while a hand-shake runs, hands it a copy of every layout it reads or
// changes (ZDLayoutHandOver); the machine frees each copy. It reaches the bridge only through the
// layout read and change (ZDLayoutAccess).
#pragma once

#include <QObject>

#include "source/bridge/ZDLayoutHandOver.h"

class ZDRequestResponse;

class ZDLectureModeState : public QObject, public ZDLayoutHandOver
{
    Q_OBJECT

public:
    enum State
    {
        NonLecture,
        BeginTransitionToLecture,
        GotRestoreSettings,
        ChangedLayout,
        InLectureNoPresenter,
        InLectureWithPresenter,
        BeginTransitionToNonLecture,
        End
    };

    explicit ZDLectureModeState(ZDLayoutAccess* bridge);
    ~ZDLectureModeState() override;

    // True between stable states (none of NonLecture, the two lecture states and End).
    bool IsInProgress() const override;
    void TakeLayout(ZDRequestResponseConferenceLayout* layout, bool changed) override;
    // Keeps the limit and preferred flag of a successful read as the layout to restore; frees
    // the object.
    void TakeRestoreSettings(ZDRequestResponseConferenceLayout* layout);
    // Frees the object: the layout changed.
    void NotifyLayoutChanged(ZDRequestResponseConferenceLayout* layout);
    // A hand-shake of another machine failed: lecture mode is left (the layout restored) and the
    // triggering request (may be null) is kept until the next reset or the machine's end.
    void NotifyReset(ZDRequestResponse* request);

    // The bridge's drive: lecture mode entered (listening or presenting) or left. Each runs its
    // hand-shake through the bridge's layout read and change.
    void Enter(bool presenting);
    void PresenterKnown();
    void Leave();

    State CurrentState() const { return state; }
    bool HasRestoreSettings() const { return hasRestore; }
    int RestoreLimit() const { return restoreLimit; }
    bool RestorePreferred() const { return restorePreferred; }

signals:
    void SigGotRestoreSettings();
    void SigChangedLayout();
    void SigBeginTransitionToNonLecture();

private:
    ZDLayoutAccess* bridge;
    State state = NonLecture;
    bool hasRestore = false;
    int restoreLimit = 0;
    bool restorePreferred = false;
    ZDRequestResponse* resetRequest = nullptr;
};
