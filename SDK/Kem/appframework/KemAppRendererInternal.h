// What the renderer's files share. Not for other modules.
#pragma once

#include <vector>

#include "appframework/KemAppRenderer.h"

namespace kem_app_renderer
{
// Drops the reference of every entry and empties the list.
void ReleaseAll(std::vector<KemRemoteSource*>* list);
// The self-view takes the tile after the remote windows (preview on in mode 2).
bool SelfViewTakesTile(KemAppRenderer* r);
// A source's video record with the given view type, stored in its owner slot; null when
// memory runs out (logged).
KemAppVideoSourceData* CreateVideoSourceData(KemAppRenderer* r, KemRemoteSource* source, uint32_t viewType);
// A camera or share source's record with one more reference (under the display-lists lock), or
// null (no record, or another kind of source).
KemAppVideoSourceData* AcquireVideoSourceData(KemAppRenderer* r, KemRemoteSource* source);
void ReleaseVideoSourceData(KemAppRenderer* r, KemAppVideoSourceData* vd);
// A displayed camera of p outside the dynamic range holds a static window.
bool ShownStatically(KemAppRenderer* r, KemRemoteParticipant* p);
// Takes a leaving source out of the display list at once (the list holds a reference until its
// next rebuild), so that frames and window look-ups no longer find it.
void DropFromDisplay(KemAppRenderer* r, KemRemoteSource* source);
// Drops one reference of a group (not under the group lock: the last one destroys its screens).
void KemAppRendererWindowGroupRelease(KemAppRenderer* r, KemAppRendererWindowGroup* g);
// Drops one reference of a floating window (under lock); the last one closes it.
void KemFloatingWindowRelease(KemFloatingWindow* fw, KemMutex* lock);
} // namespace kem_app_renderer

void KemAppRendererSortSources(KemRemoteSource** first, KemRemoteSource** last);
bool KemAppRendererListAppend(KemAppRenderer* r, std::vector<KemRemoteSource*>* list, KemRemoteSource* source);
bool KemAppRendererListRemove(KemAppRenderer* r, std::vector<KemRemoteSource*>* list, KemRemoteSource* source);
void KemAppRendererOnVideoWindowEvent(KemWindow* window, uint32_t event, void* record, void* userData);
void OnMainWindowEvent(KemWindow* window, uint32_t event, void* record, void* userData);
