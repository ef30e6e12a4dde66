/*
 * Moves lecture mode through its states while changing the layout by way of the bridge, which
 * hands copies back through TakeLayout during those same calls. Those copies arrive only while
 * IsInProgress is true, so Enter and Leave set a transition state before their first bridge call
 * and a stable one last.
 */
#include "source/bridge/ZDLectureModeState.h"

#include "source/messages/ZDRequestResponseMedia.h"
#include "source/shell/ZDLog.h"

ZDLectureModeState::ZDLectureModeState(ZDLayoutAccess* bridge) : QObject(nullptr), bridge(bridge) {}

ZDLectureModeState::~ZDLectureModeState()
{
    delete resetRequest;
}

bool ZDLectureModeState::IsInProgress() const
{
    // Lists the stable states, so a state added to the enum counts as in progress until it is
    // named here.
    return state != NonLecture && state != InLectureNoPresenter && state != InLectureWithPresenter && state != End;
}

void ZDLectureModeState::TakeLayout(ZDRequestResponseConferenceLayout* layout, bool changed)
{
    if (changed)
        NotifyLayoutChanged(layout);
    else
        TakeRestoreSettings(layout);
}

void ZDLectureModeState::TakeRestoreSettings(ZDRequestResponseConferenceLayout* layout)
{
    if (!layout)
        return;
    // A failed read knows nothing to restore.
    if (layout->GetStatus() == 1) {
        hasRestore = true;
        restoreLimit = layout->value;
        restorePreferred = layout->flag;
    }
    delete layout;
    if (state == BeginTransitionToLecture)
        state = GotRestoreSettings;
    emit SigGotRestoreSettings();
}

void ZDLectureModeState::NotifyLayoutChanged(ZDRequestResponseConferenceLayout* layout)
{
    delete layout;
    if (state == BeginTransitionToLecture || state == GotRestoreSettings)
        state = ChangedLayout;
    emit SigChangedLayout();
}

void ZDLectureModeState::NotifyReset(ZDRequestResponse* request)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral(" notification to reset lecture mode"));
    // The same request may be reported twice; deleting it then would leave resetRequest pointing
    // at freed memory.
    if (request != resetRequest) {
        delete resetRequest;
        resetRequest = request;
    }
    emit SigBeginTransitionToNonLecture();
    Leave();
}

void ZDLectureModeState::Enter(bool presenting)
{
    if (!bridge || state != NonLecture)
        return;
    state = BeginTransitionToLecture;
    // Drops settings of an earlier lecture, so that after a failed read Leave restores nothing
    // instead of old values.
    hasRestore = false;
    // The read's copy comes back through TakeRestoreSettings; the object itself goes to the GUI.
    bridge->GetConferenceLayout(new ZDRequestResponseConferenceLayout(4));
    ZDRequestResponseConferenceLayout limit(2);
    limit.value = presenting ? 0 : 1;
    bridge->SetConferenceLayout(&limit);
    state = InLectureNoPresenter;
}

void ZDLectureModeState::PresenterKnown()
{
    if (state == InLectureNoPresenter)
        state = InLectureWithPresenter;
}

void ZDLectureModeState::Leave()
{
    if (!bridge || (state != InLectureNoPresenter && state != InLectureWithPresenter))
        return;
    state = BeginTransitionToNonLecture;
    if (hasRestore) {
        ZDRequestResponseConferenceLayout limit(2);
        limit.value = restoreLimit;
        bridge->SetConferenceLayout(&limit);
        // The kept flag selects the constructor argument: true gives 0, false gives 1. With a kept
        // limit of 6 and the flag true, Leave sends value 6 first, then the object built with 0.
        ZDRequestResponseConferenceLayout preferred(restorePreferred ? 0 : 1);
        bridge->SetConferenceLayout(&preferred);
    }
    hasRestore = false;
    state = NonLecture;
}
