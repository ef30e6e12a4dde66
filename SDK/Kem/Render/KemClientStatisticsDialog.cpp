// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Render/KemClientStatisticsDialog.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "Render/KemDiagnosticWindow.h"
#include "Render/KemUi.h"

namespace
{
// Each title table runs parallel to the width table after it: entry k of one belongs to entry k of
// the other. The counts in KemClientStatisticsColumns and the cell indexes in FillSendRow and
// FillReceiveRow follow the same order, so a column added or moved has to change in all of these
// places.
const char* const kTxVideoColumns[] = {"Source Name", "Encoder", "Resolution", "Sampled/Encoded FPS",
                                       "FIR/NACK",    "I-Frames", "RTT",       "Bitrate"};
const int kTxVideoWidths[] = {70, 53, 65, 70, 60, 60, 35, 50};
const char* const kTxAudioColumns[] = {"Source Name", "Encoder", "Clock/Chan", "Bitrate"};
const int kTxAudioWidths[] = {70, 53, 55, 50};
const char* const kRxVideoColumns[] = {"Participant", "Source Name",    "Decoder",   "Resolution", "Rec/Dec/Disp",
                                       "FIR/NACK",    "Lost/Concealed", "Reordered", "Bitrate",    "FEC"};
const int kRxVideoWidths[] = {70, 75, 53, 65, 70, 60, 70, 70, 50, 50};
const char* const kRxAudioColumns[] = {"Participant",    "Source Name", "Decoder", "Clock/Chan",
                                       "Lost/Concealed", "Reordered",   "Bitrate"};
const int kRxAudioWidths[] = {70, 75, 53, 55, 70, 70, 50};

const size_t kCellText = 50; // longest text a cell takes

// Formats into the 80-byte buffer and keeps at most 50 characters of it.
std::string Cell(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Cell(const char* format, ...)
{
    char buffer[80];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    // vsnprintf has already ended the text within 79 bytes; this zero shortens it again. A shorter
    // text keeps its own earlier end, and a 60-byte name keeps its first 50 bytes.
    buffer[kCellText] = 0;
    return buffer;
}

// Whole kilobits, rounded down: 1999 becomes "1" and 999 becomes "0". Dividing before the cast
// keeps the largest rate, 4294967, within an int.
std::string Kbps(uint32_t bitsPerSecond) { return Cell("%d", (int)(bitsPerSecond / 1000)); }

// The row to fill in a list: the next one, appended when the list is short of it, emptied to
// the list's columns.
std::vector<std::string>& NextRow(std::vector<std::vector<std::string>>& rows, uint32_t* used, size_t columns)
{
    // used counts the rows handed out in this refresh, so rows of the previous refresh are filled
    // again before new ones are appended. The reference returned holds only until the next append
    // to the same list: fill the row before asking for another.
    if (rows.size() <= *used)
        rows.emplace_back(columns);
    std::vector<std::string>& row = rows[(*used)++];
    // Blanks the figures of the last refresh; the fill functions leave cells untouched when a
    // query fails.
    row.assign(columns, std::string());
    return row;
}

// Call it once a list is filled for this refresh. With 5 rows kept from before and 2 used now, the
// last 3 go.
void DropSurplus(std::vector<std::vector<std::string>>& rows, uint32_t used)
{
    while (rows.size() > used)
        rows.pop_back();
}

// A getter may have no name to give; strcmp and "%s" both need a real string.
const char* Text(const char* text) { return text ? text : ""; }

// Expects a row whose cells are all empty, as NextRow hands it out. Statistics and codec are asked
// for separately, so a source can show its encoder without figures, or figures without an encoder.
void FillSendRow(KemClientStatisticsDialog* d, void* source, uint32_t mediaType, std::vector<std::string>& row)
{
    const KemClientStatisticsServices* s = d->services;
    KemClientStatisticsSend stats = {};
    bool haveStats = s->localSourceGetStatistics(source, &stats);
    KemMedia media;
    // The getter fills a description that must already be constructed. If that fails, the codec
    // cells stay empty, the rest of the row is still filled, and there is nothing to destruct at
    // the end.
    bool haveMedia = KemMediaConstruct(&media, 0, "", d->allocator) != nullptr;
    bool haveCodec = haveMedia && s->localSourceGetEncoderMedia(source, &media);
    row[0] = Cell("%s", Text(s->localSourceGetName(source)));
    row[1] = haveCodec ? Cell("%s", KemStringGetCStr(&media.name)) : std::string();
    if (mediaType == 1)
    {
        row[2] = haveCodec ? Cell("%i/%i", (int)media.clockRate, (int)media.channels) : std::string();
        row[3] = haveStats ? Kbps(stats.bitRate) : std::string();
    }
    else if (haveStats)
    {
        // Application sources take this branch too, since their list has the video columns.
        row[2] = Cell("%i x %i", (int)stats.width, (int)stats.height);
        row[3] = Cell("%i/%i", (int)stats.sampledFrameRate, (int)stats.encodedFrameRate);
        row[4] = Cell("%i/%i", (int)stats.firCount, (int)stats.nackCount);
        row[5] = Cell("%i", (int)stats.intraFrames);
        // A round trip not measured yet (the largest time) shows nothing rather than a wrapped number.
        KemTime rttMs = stats.roundTripTime / 1000000;
        // The division turns nanoseconds into whole milliseconds: 25400000 shows as 25.
        row[6] = rttMs >= 0 && rttMs <= INT32_MAX ? Cell("%i", (int)rttMs) : std::string();
        row[7] = Kbps(stats.bitRate);
    }
    if (haveMedia)
        KemMediaDestruct(&media);
}

void FillReceiveRow(KemClientStatisticsDialog* d, const char* participant, void* source, uint32_t mediaType,
                    std::vector<std::string>& row)
{
    const KemClientStatisticsServices* s = d->services;
    KemClientStatisticsReceive stats = {};
    bool haveStats = s->remoteSourceGetReceiveStatistics(source, &stats);
    KemMedia media;
    bool haveMedia = KemMediaConstruct(&media, 0, "", d->allocator) != nullptr;
    bool haveCodec = haveMedia && s->remoteSourceGetDecoderMedia(source, &media);
    row[0] = Cell("%s", participant);
    row[1] = Cell("%s", Text(s->remoteSourceGetName(source)));
    row[2] = haveCodec ? Cell("%s", KemStringGetCStr(&media.name)) : std::string();
    // Index of the first of the columns that both layouts share (loss, reordered, bit rate). It
    // ends up as 4 for audio, after the clock cell, and as 6 for video and application, even when
    // the three cells before it stay empty.
    size_t next = 3;
    if (mediaType == 1)
        row[next++] = haveCodec ? Cell("%i/%i", (int)media.clockRate, (int)media.channels) : std::string();
    else
    {
        if (haveStats)
        {
            row[3] = Cell("%i x %i", (int)stats.width, (int)stats.height);
            row[4] = Cell("%i/%i/%i", (int)stats.receivedFrameRate, (int)stats.decodedFrameRate,
                          (int)stats.displayedFrameRate);
            row[5] = Cell("%i/%i", (int)stats.firCount, (int)stats.nackCount);
        }
        next = 6;
    }
    if (haveStats)
    {
        // The counts are unsigned, so the comparison keeps the difference from wrapping: 100
        // against 103 gives 3, while 103 against 100 gives 0.
        uint32_t reordered = stats.packetCount <= stats.rtcpPacketCount ? stats.rtcpPacketCount - stats.packetCount : 0;
        // Dividing by 2 to the 32nd turns the fixed-point fraction into a share of one: 1073741824
        // shows as 25.0 percent.
        row[next] = Cell("%.1f/%i", stats.fractionLost / 4294967296.0 * 100.0, (int)stats.concealedCount);
        row[next + 1] = Cell("%i", (int)reordered);
        row[next + 2] = Kbps(stats.bitRate);
        // An audio row has 7 cells and ends with the bit rate at index 6; next + 3 would be index
        // 7, past its end.
        if (mediaType != 1)
            row[next + 3] = Cell("%i", (int)stats.fecCount);
    }
    if (haveMedia)
        KemMediaDestruct(&media);
}

// Counts on the enum keeping video, audio and application in media type order for both directions:
// a received audio source gives 3 + 1, KemClientStatisticsRxAudio. The type must be 0 to 2.
int ListOf(bool send, uint32_t mediaType)
{
    return (send ? KemClientStatisticsTxVideo : KemClientStatisticsRxVideo) + (int)mediaType;
}
} // namespace

const char* const* KemClientStatisticsColumns(int list, int* count, const int** widths)
{
    switch (list)
    {
    case KemClientStatisticsTxAudio:
        *count = 4;
        *widths = kTxAudioWidths;
        return kTxAudioColumns;
    case KemClientStatisticsRxAudio:
        *count = 7;
        *widths = kRxAudioWidths;
        return kRxAudioColumns;
    case KemClientStatisticsRxVideo:
    case KemClientStatisticsRxApplication:
        *count = 10;
        *widths = kRxVideoWidths;
        return kRxVideoColumns;
    // Sent video and sent application share these columns. A list number outside the enum lands
    // here too, so count, widths and titles are set for every input.
    default:
        *count = 8;
        *widths = kTxVideoWidths;
        return kTxVideoColumns;
    }
}

namespace
{
// Rows get their length from the same function that gives ListColumns its count, which keeps
// ListCell from indexing past the end of a row.
size_t ColumnCount(int list)
{
    int count = 0;
    const int* widths = nullptr;
    KemClientStatisticsColumns(list, &count, &widths);
    return (size_t)count;
}
} // namespace

void KemClientStatisticsViewClear(KemClientStatisticsView* view)
{
    for (int i = 0; i < 4; i++)
        view->sendRate[i] = view->receiveRate[i] = "0";
    view->sendAvailable = view->receiveAvailable = "0";
    for (auto& rows : view->rows)
        rows.clear();
}

// Rewrites the view in place, reusing its rows. The dialog's three vectors serve as scratch space
// and no lock is taken, so two refreshes of one dialog must not overlap; while a window is open,
// its thread makes these calls through Tick.
void KemClientStatisticsDialogRefresh(KemClientStatisticsDialog* d, KemClientStatisticsView* view)
{
    const KemClientStatisticsServices* s = d->services;
    // The order matches the line titles in Paint; the rate asked for with 5 is the one shown as
    // "Total".
    static const uint32_t kTypes[4] = {0, 1, 2, 5};
    KemClientMediaSession* session = s->localParticipantGetMediaSession(d->localParticipant);
    // Without a session the bandwidth cells keep their former texts, while the lists are still
    // refreshed.
    if (session)
    {
        for (int i = 0; i < 4; i++)
        {
            view->sendRate[i] = Kbps(KemClientMediaSessionGetSendBitRate(session, kTypes[i]));
            view->receiveRate[i] = Kbps(KemClientMediaSessionGetReceiveBitRate(session, kTypes[i]));
        }
        view->sendAvailable = Kbps(KemClientMediaSessionGetAvailableSendBandwidth(session));
        view->receiveAvailable = Kbps(KemClientMediaSessionGetAvailableReceiveBandwidth(session));
    }

    uint32_t used[KemClientStatisticsListCount] = {};
    s->localParticipantGetLocalSources(d->localParticipant, &d->localSources);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&d->localSources); i++)
    {
        void* source = d->localSources.begin[i];
        uint32_t type = s->localSourceGetMediaType(source);
        // No list exists for other types. A sent source of type 3 would otherwise give list 3,
        // which holds received video.
        if (type > 2)
            continue;
        int list = ListOf(true, type);
        FillSendRow(d, source, type, NextRow(view->rows[list], &used[list], ColumnCount(list)));
    }
    for (int list = KemClientStatisticsTxVideo; list <= KemClientStatisticsTxApplication; list++)
        DropSurplus(view->rows[list], used[list]);
    // The rows hold copies of the texts, so the references can go as soon as the rows are filled.
    s->localSourcesClear(&d->localSources);

    s->localParticipantGetRemoteParticipants(d->localParticipant, &d->remoteParticipants);
    // Sorting keeps the rows of a participant from jumping about between refreshes. Participants
    // with equal names have no fixed order among themselves, as std::sort does not preserve it.
    std::sort(d->remoteParticipants.begin, d->remoteParticipants.end, [s](void* a, void* b) {
        return std::strcmp(Text(s->remoteParticipantGetName(a)), Text(s->remoteParticipantGetName(b))) < 0;
    });
    for (uint32_t p = 0; p < KemVector_KemVoidPtrSize(&d->remoteParticipants); p++)
    {
        void* participant = d->remoteParticipants.begin[p];
        const char* name = Text(s->remoteParticipantGetName(participant));
        s->remoteParticipantGetRemoteSources(participant, &d->remoteSources);
        for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&d->remoteSources); i++)
        {
            void* source = d->remoteSources.begin[i];
            uint32_t type = s->remoteSourceGetMediaType(source);
            if (type > 2)
                continue;
            int list = ListOf(false, type);
            FillReceiveRow(d, name, source, type, NextRow(view->rows[list], &used[list], ColumnCount(list)));
        }
        // The getter appends, so without this clear the next participant would be listed with the
        // sources of this one as well.
        s->remoteSourcesClear(&d->remoteSources);
    }
    // All participants share the three received lists, so the surplus is known only after the last
    // of them.
    for (int list = KemClientStatisticsRxVideo; list <= KemClientStatisticsRxApplication; list++)
        DropSurplus(view->rows[list], used[list]);
    // Comes last because the loop above still uses the participants and their names.
    s->remoteParticipantsClear(&d->remoteParticipants);
}

// Two equal boxes stand side by side under the bandwidth box, each with three lists of equal
// height. For 655 x 494, w is 315 and the boxes are 359 high, so a list is (359 - 85) / 3 = 91
// high and 294 wide; the third ends at 251 + 91 = 342, inside its box.
void KemClientStatisticsLayoutFor(int width, int height, KemClientStatisticsLayout* layout)
{
    int w = (width - 25) / 2;
    int boxHeight = height - 135;
    layout->bandwidth = {11, 9, width - 22, 115};
    // Relative to the bandwidth box, as the lists and labels are relative to their own box; Paint
    // and Click add the outer position.
    layout->rxBandwidth = {w + 2, 13, 106, 95};
    layout->txBox = {11, 125, w, boxHeight};
    layout->rxBox = {w + 14, 125, w, boxHeight};
    int l = (boxHeight - 85) / 3, v = w - 21;
    layout->lists[0] = {9, 31, v, l};
    layout->lists[1] = {9, l + 50, v, l};
    layout->lists[2] = {9, 2 * l + 69, v, l};
    layout->labels[0] = {9, 15, 40, 20};
    layout->labels[1] = {9, l + 34, 40, 20};
    layout->labels[2] = {9, 2 * l + 53, 80, 20};
}

// ---------------------------------------------------------------------------------------
// The window

struct KemClientStatisticsWindow
{
    KemDiagnosticWindow window;
    KemClientStatisticsDialog* dialog;
    KemClientStatisticsView view; // window thread only
    // Client size last reported to Created or Resized. Paint and Click both compute the layout
    // from it, so the wheel acts on the list drawn under the pointer.
    int width, height;
    KemDiagListScroll scroll[KemClientStatisticsListCount];
};

namespace
{
struct ListContext
{
    const std::vector<std::vector<std::string>>* rows;
};

KemDiagListCell ListCell(void* context, int row, int column)
{
    const auto& rows = *((ListContext*)context)->rows;
    // The pointer stays good while the row is unchanged; painting and refreshing take turns on the
    // window thread.
    return {rows[row][column].c_str(), 0};
}

// The array needs room for 10 columns, the count of the received video list.
int ListColumns(int list, KemDiagListColumn* columns)
{
    int count = 0;
    const int* widths = nullptr;
    const char* const* titles = KemClientStatisticsColumns(list, &count, &widths);
    for (int k = 0; k < count; k++)
        columns[k] = {titles[k], widths[k], KemDiagAlignLeft, 0};
    return count;
}

// The wheel scrolls the list under the pointer.
bool Click(void* owner, int x, int y, int button, int)
{
    KemClientStatisticsWindow* w = (KemClientStatisticsWindow*)owner;
    KemClientStatisticsLayout l;
    KemClientStatisticsLayoutFor(w->width, w->height, &l);
    for (int box = 0; box < 2; box++)
    {
        const KemClientStatisticsRect& r = box == 0 ? l.txBox : l.rxBox;
        for (int i = 0; i < 3; i++)
        {
            const KemClientStatisticsRect& list = l.lists[i];
            // Turns the client position into one relative to the list. At 655 x 494 the first sent
            // list starts at 11 + 9 = 20 across and 125 + 31 = 156 down.
            int lx = x - r.x - list.x, ly = y - r.y - list.y;
            if (lx < 0 || ly < 0 || lx >= list.width || ly >= list.height)
                continue;
            int index = (box == 0 ? KemClientStatisticsTxVideo : KemClientStatisticsRxVideo) + i;
            KemDiagListColumn columns[10];
            int count = ListColumns(index, columns);
            KemDiagListWheel(&w->scroll[index], button, columns, count, (int)w->view.rows[index].size(), list.width,
                             list.height);
        }
    }
    // True would end the window. Handle marks it for repainting after a press that returns false,
    // so a scroll shows at once.
    return false;
}

// Runs for each window opened, so a reopened one starts with zeros and unscrolled lists. The size
// is read here because CreateWindow may just have raised it to the minimum.
void Created(void* owner)
{
    KemClientStatisticsWindow* w = (KemClientStatisticsWindow*)owner;
    KemClientStatisticsViewClear(&w->view);
    w->width = w->window.width;
    w->height = w->window.height;
    for (KemDiagListScroll& scroll : w->scroll)
        scroll = {0, 0};
}

// The first tick comes a second after the window is created; until then the view from Created is
// shown. The window thread repaints after each tick.
void Tick(void* owner)
{
    KemClientStatisticsWindow* w = (KemClientStatisticsWindow*)owner;
    KemClientStatisticsDialogRefresh(w->dialog, &w->view);
}

void Resized(void* owner, int width, int height)
{
    KemClientStatisticsWindow* w = (KemClientStatisticsWindow*)owner;
    w->width = width;
    w->height = height;
}

void Paint(void* owner, KemDiagCanvas* c)
{
    KemClientStatisticsWindow* w = (KemClientStatisticsWindow*)owner;
    const KemClientStatisticsView& v = w->view;
    KemClientStatisticsLayout l;
    KemClientStatisticsLayoutFor(w->width, w->height, &l);
    static const char* const kRows[4] = {"Video", "Audio", "Application", "Total"};

    KemDiagGroupBox(c, l.bandwidth.x, l.bandwidth.y, l.bandwidth.width, l.bandwidth.height, "Bandwidth");
    // The drawing calls add the origin, so what follows is placed relative to the TX frame, and
    // later to the RX frame and each list box.
    c->originX = l.bandwidth.x + 5;
    c->originY = l.bandwidth.y + 13;
    KemDiagGroupBox(c, 0, 0, 165, 95, "TX");
    KemDiagText(c, 77, 15, 30, 20, "Avail", KemDiagAlignLeft);
    KemDiagText(c, 119, 15, 30, 20, "Actual", KemDiagAlignLeft);
    for (int i = 0; i < 4; i++)
    {
        KemDiagText(c, 5, 30 + 15 * i, 55, 18, kRows[i], KemDiagAlignRight);
        KemDiagSunken(c, 114, 30 + 15 * i, 40, 13, v.sendRate[i].c_str(), KemDiagAlignRight);
    }
    // Level with the "Total" line, 30 + 15 * 3 = 75.
    KemDiagSunken(c, 70, 75, 40, 13, v.sendAvailable.c_str(), KemDiagAlignRight);
    c->originX = l.bandwidth.x + l.rxBandwidth.x;
    c->originY = l.bandwidth.y + l.rxBandwidth.y;
    KemDiagGroupBox(c, 0, 0, l.rxBandwidth.width, l.rxBandwidth.height, "RX");
    KemDiagText(c, 15, 15, 30, 20, "Avail", KemDiagAlignLeft);
    KemDiagText(c, 57, 15, 30, 20, "Actual", KemDiagAlignLeft);
    for (int i = 0; i < 4; i++)
        KemDiagSunken(c, 54, 30 + 15 * i, 40, 13, v.receiveRate[i].c_str(), KemDiagAlignRight);
    KemDiagSunken(c, 10, 75, 40, 13, v.receiveAvailable.c_str(), KemDiagAlignRight);

    static const char* const kLabels[3] = {"Video", "Audio", "Application"};
    for (int box = 0; box < 2; box++)
    {
        const KemClientStatisticsRect& r = box == 0 ? l.txBox : l.rxBox;
        c->originX = 0;
        c->originY = 0;
        KemDiagGroupBox(c, r.x, r.y, r.width, r.height, box == 0 ? "TX" : "RX");
        c->originX = r.x;
        c->originY = r.y;
        for (int i = 0; i < 3; i++)
        {
            KemDiagText(c, l.labels[i].x, l.labels[i].y, l.labels[i].width, l.labels[i].height, kLabels[i],
                        KemDiagAlignLeft);
            int list = (box == 0 ? KemClientStatisticsTxVideo : KemClientStatisticsRxVideo) + i;
            KemDiagListColumn columns[10];
            int count = ListColumns(list, columns);
            ListContext context = {&v.rows[list]};
            KemDiagList(c, l.lists[i].x, l.lists[i].y, l.lists[i].width, l.lists[i].height, columns, count,
                        (int)v.rows[list].size(), w->scroll[list], ListCell, &context);
        }
    }
    // The canvas outlives this call and resizing it leaves the origin alone; a leftover origin
    // would shift the first group box of the next paint.
    c->originX = 0;
    c->originY = 0;
}

const KemDiagnosticWindowOps kOps = {Created, Paint, Tick, Click, Resized, nullptr};
} // namespace

KemClientStatisticsDialog* KemClientStatisticsDialogConstruct(KemClientStatisticsDialog* dialog,
                                                              void* localParticipant,
                                                              const KemClientStatisticsServices* services,
                                                              KemAllocator* allocator)
{
    // The template's 431 x 300 dialog units less 28 pixels, held at least at the minimum.
    KemClientStatisticsWindow* w = KemDiagnosticRecordNew<KemClientStatisticsWindow>(
        allocator, &kOps, "Client Statistics", KemDiagDluX(431), KemDiagDluY(300) - 28, true,
        "KemClientStatisticsDialog");
    // The dialog has not been written to at this point, so one whose construction returned null
    // must not be destructed.
    if (!w)
        return nullptr;
    w->dialog = dialog;
    // Has to be set before the window is shown: CreateWindow enlarges the first size to the
    // minimum and passes the minimum to the window manager.
    w->window.minWidth = KemClientStatisticsMinWidth;
    w->window.minHeight = KemClientStatisticsMinHeight;
    dialog->localParticipant = localParticipant;
    dialog->services = services;
    dialog->window = w;
    KemVector_KemVoidPtrConstructDefault(&dialog->localSources, allocator);
    KemVector_KemVoidPtrConstructDefault(&dialog->remoteParticipants, allocator);
    KemVector_KemVoidPtrConstructDefault(&dialog->remoteSources, allocator);
    dialog->allocator = allocator;
    return dialog;
}

void KemClientStatisticsDialogDestruct(KemClientStatisticsDialog* dialog)
{
    // The window goes first, because its thread may be in a refresh that uses the vectors released
    // below.
    KemDiagnosticRecordDelete(dialog->window, dialog->allocator);
    dialog->window = nullptr;
    KemVector_KemVoidPtrDestruct(&dialog->localSources);
    KemVector_KemVoidPtrDestruct(&dialog->remoteParticipants);
    KemVector_KemVoidPtrDestruct(&dialog->remoteSources);
}

void KemClientStatisticsDialogShow(KemClientStatisticsDialog* dialog)
{
    // The caller gets no result; a failed start is only logged, and
    // KemClientStatisticsDialogIsOpen then returns false.
    if (!KemDiagnosticWindowShow(&dialog->window->window))
        KEM_LOG_ERROR(KemUiGetLogCategory(), "The statistics window cannot be started");
}

int KemClientStatisticsDialogHide(KemClientStatisticsDialog* dialog)
{
    // Must not be called on the window thread, which would wait for itself, nor with a lock held
    // that one of the service getters takes, since the thread may be inside a refresh.
    KemDiagnosticWindowClose(&dialog->window->window, true);
    return 0;
}

uint32_t KemClientStatisticsDialogGetWindowId(KemClientStatisticsDialog* dialog)
{
    return KemDiagnosticWindowGetId(&dialog->window->window);
}

bool KemClientStatisticsDialogIsOpen(KemClientStatisticsDialog* dialog)
{
    return KemDiagnosticWindowIsOpen(&dialog->window->window);
}

uint64_t KemClientStatisticsDialogGetWindowCount(KemClientStatisticsDialog* dialog)
{
    return KemDiagnosticWindowGetCount(&dialog->window->window);
}
