/*
 * Builds and feeds a fixed-size window of live call figures: bandwidth, video, audio, rate shaper
 * queues, CPU load and one table row per participant. While the window is shown, one timer asks
 * for new figures and another pings the server. Requests leave through the SendRequest signal, and
 * answers come back to OnResponse, which passes them to the same two Refresh methods that asked.
 * Those methods work in two modes: a null argument sends a request, a non-null one fills the
 * widgets and frees the answer. The private object holds the state they share, above all a map
 * from label names to labels, through which the figures are written.
 */
#include "source/callstatus/ZDCallStatisticsWindow.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QMap>
#include <QShowEvent>
#include <QSpacerItem>
#include <QTableWidget>
#include <QTimer>

#include "source/messages/ZDRequestResponseGetCallStatistics.h"
#include "source/callstatus/ZDCallStatisticsWindowCPUGuage.h"
#include "source/os/ZDPingWorker.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

namespace {

// The figures are printed as the library delivers them: unsigned unless said otherwise.
QString Unsigned(int value)
{
    // The cast reinterprets negative values instead of clamping them: -1 prints as 4294967295.
    return QString::number(quint32(value));
}

QGroupBox* Group(QWidget* parent, const char* name, const QString& title, const QRect& geometry)
{
    // The parent owns the box, so callers may drop the returned pointer. The geometry is in the
    // parent's coordinates; pass an empty QRect when a layout will place the box.
    auto* group = new QGroupBox(title, parent);
    group->setObjectName(QLatin1String(name));
    group->setGeometry(geometry);
    return group;
}

QWidget* Container(QWidget* parent, const char* name, const QRect& geometry)
{
    auto* container = new QWidget(parent);
    container->setObjectName(QLatin1String(name));
    container->setGeometry(geometry);
    return container;
}

}  // namespace

class ZDCallStatisticsWindowPrivate
{
public:
    // The order of the choices is the order of the combo box entries, and the box index is used
    // directly to look up the cap. The two lists differ, so an index means nothing without its
    // list: index 4 is 400 kbps for sending but 300 kbps for receiving. The numbers are what goes
    // into the request, with -1 for "Auto" and 0 for "Min".
    ZDCallStatisticsWindowPrivate()
        : sendChoices{{-1, QStringLiteral("Auto")},     {2000, QStringLiteral("2 Mbps")},
                      {1000, QStringLiteral("1 Mbps")}, {600, QStringLiteral("600 Kbps")},
                      {400, QStringLiteral("400 Kbps")}, {200, QStringLiteral("200 Kbps")},
                      {100, QStringLiteral("100 Kbps")}, {0, QStringLiteral("Min")}},
          receiveChoices{{-1, QStringLiteral("Auto")},     {2000, QStringLiteral("2 Mbps")},
                         {1000, QStringLiteral("1 Mbps")}, {600, QStringLiteral("600 Kbps")},
                         {300, QStringLiteral("300 Kbps")}, {0, QStringLiteral("Min")}},
          refreshTimer(QSharedPointer<QTimer>::create()),
          pingTimer(QSharedPointer<QTimer>::create())
    {
    }

    QTableWidget* table = nullptr;
    QGroupBox* participantsGroup = nullptr;
    // Eight columns. The table's column count, its width list and the cells built for each
    // participant must keep this number and order.
    QStringList headerLabels{QStringLiteral("Display Name"), QStringLiteral("WxH"),   QStringLiteral("V Rx Kbps"),
                             QStringLiteral("A Rx Kbps"),    QStringLiteral("FIRs"),  QStringLiteral("NACKs"),
                             QStringLiteral("FPS Rx/Dc/Rn"), QStringLiteral("URI")};
    QVector<QPair<int, QString>> sendChoices;
    QVector<QPair<int, QString>> receiveChoices;
    QSharedPointer<QTimer> refreshTimer;
    QSharedPointer<QTimer> pingTimer;
    // Created anew at each show and kept through a hide, so it is null only before the first show.
    QSharedPointer<ZDPingWorker> ping;
    // True only after the current ping worker has reported its host as set. A new show or a newly
    // received server address puts it back to false.
    bool hostReady = false;
    // Set while a cap request is being emitted. An answer handled inside that emit then leaves
    // both combo boxes alone, so the user's fresh choice is not overwritten by an older cap.
    bool sendingLimit = false;

    // The labels belong to their parent widgets; the map only points to them and must not be used
    // once the form is deleted.
    QMap<QString, QLabel*> values;
    QComboBox* send = nullptr;
    QComboBox* receive = nullptr;
    ZDCallStatisticsWindowCPUGuage* gauge = nullptr;

    // An unknown name is ignored without a message, so a misspelt name shows up only as a label
    // that keeps its starting text.
    void Set(const char* name, const QString& text)
    {
        if (QLabel* label = values.value(QLatin1String(name)))
            label->setText(text);
    }
    QString Text(const char* name) const
    {
        const QLabel* label = values.value(QLatin1String(name));
        return label ? label->text() : QString();
    }
};

ZDCallStatisticsWindow::ZDCallStatisticsWindow(QWidget* parent, QObject* controller)
    : ZDControlledWindowWidget(parent, controller), d(QSharedPointer<ZDCallStatisticsWindowPrivate>::create())
{
    setObjectName(QStringLiteral("ZDCallStatisticsWindow"));
    // This has to come before the connects below, since it creates the combo boxes. It also fills
    // them, and adding the first entry moves the index from -1 to 0; with the signals already
    // connected, that would send a cap request just for opening the window.
    BuildForm();
    // The timers stay idle here. showEvent starts them and passes the same intervals again, so a
    // change of pace has to be made in both places.
    d->refreshTimer->setInterval(1000);
    d->pingTimer->setInterval(2000);
    connect(d->refreshTimer.data(), &QTimer::timeout, this, &ZDCallStatisticsWindow::TimeOut);
    connect(d->pingTimer.data(), &QTimer::timeout, this, &ZDCallStatisticsWindow::TimeOutPing);
    connect(d->send, &QComboBox::currentIndexChanged, this, &ZDCallStatisticsWindow::SetVideoSendMax);
    connect(d->receive, &QComboBox::currentIndexChanged, this, &ZDCallStatisticsWindow::SetVideoRecvMax);
}

ZDCallStatisticsWindow::~ZDCallStatisticsWindow()
{
    // Order matters: with the timers stopped no tick can touch the widgets, then the form goes
    // together with its child labels, and last the private object whose map still points to them.
    d->refreshTimer->stop();
    d->pingTimer->stop();
    delete form;
    form = nullptr;
    d.clear();
}

void ZDCallStatisticsWindow::BuildForm()
{
    setWindowTitle(Tr("Conference Status"));
    setFixedSize(1092, 570);
    // Parent of the whole layout below, which is placed in fixed pixel coordinates to match the
    // fixed window size.
    form = new QWidget(this);
    form->setObjectName(QStringLiteral("ZDCallStatisticsWindowForm"));
    form->setGeometry(0, 0, 1092, 570);
    // Set before the children are created, so they inherit it unless they are given a font of
    // their own.
    QFont areaFont = form->font();
    areaFont.setPointSize(11);
    areaFont.setWeight(QFont::Normal);
    form->setFont(areaFont);

    // Creates a figure's label and registers it for Set and Text. Names must be unique: a second
    // label under the same name would take over the map entry, and the first would never be
    // updated again.
    auto value = [this](QWidget* parent, const char* name, const QString& start, bool boxed) {
        auto* label = new QLabel(start, parent);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        if (boxed)
            label->setFrameStyle(QFrame::Box | QFrame::Sunken);
        d->values.insert(QLatin1String(name), label);
        return label;
    };

    // Bandwidth: Send and Receive rows of five.
    QWidget* left = Container(form, "widgetLeftContainer", QRect(10, 10, 431, 280));
    QGroupBox* bandwidth = Group(left, "groupBoxBandwidth", Tr("Bandwidth (kbps)"), QRect(0, 0, 421, 215));
    // Captions for both rows. The two name lists that follow must keep this order, because the
    // column number picks the caption and the label together.
    const char* names[] = {"Available", "Actual", "Video:", "Audio:", "App:"};
    const char* sendValues[] = {"labelBandwidthSendTotalAvailable", "labelBandwidthSendTotalActual",
                                "labelBandwidthSendVideoActual", "labelBandwidthSendAudioActual",
                                "labelBandwidthSendAppActual"};
    const char* receiveValues[] = {"labelBandwidthReceiveTotalAvailable", "labelBandwidthReceiveTotalActual",
                                   "labelBandwidthReceiveVideoActual", "labelBandwidthReceiveAudioActual",
                                   "labelBandwidthReceiveAppActual"};
    for (int row = 0; row < 2; ++row) {
        QGroupBox* group = row == 0 ? Group(bandwidth, "groupBoxTrasmitMax_2", Tr("Send"), QRect(10, 20, 381, 87))
                                    : Group(bandwidth, "groupBox", Tr("Receive"), QRect(10, 108, 381, 87));
        auto* grid = new QGridLayout(group);
        for (int column = 0; column < 5; ++column) {
            grid->addWidget(new QLabel(Tr(names[column]), group), 0, column);
            grid->addWidget(value(group, row == 0 ? sendValues[column] : receiveValues[column], QStringLiteral("0"), true),
                            1, column);
        }
    }

    // The caps.
    QGroupBox* caps = Group(left, "groupBoxTrasmitMax", QString(), QRect(10, 224, 411, 44));
    auto* capsRow = new QHBoxLayout(caps);
    capsRow->addWidget(new QLabel(Tr("Video Send"), caps));
    d->send = new QComboBox(caps);
    d->send->setObjectName(QStringLiteral("comboVideoSend"));
    capsRow->addWidget(d->send);
    // The expanding spacer takes up the spare width and so pushes the Receive pair to the right
    // edge.
    capsRow->addItem(new QSpacerItem(74, 21, QSizePolicy::Expanding, QSizePolicy::Minimum));
    capsRow->addWidget(new QLabel(Tr("Receive"), caps));
    d->receive = new QComboBox(caps);
    d->receive->setObjectName(QStringLiteral("comboVideoRecv"));
    capsRow->addWidget(d->receive);
    // Entries are added in list order, which keeps the box index equal to the list index that
    // SetVideoSendMax, SetVideoRecvMax and SyncCap rely on.
    for (const auto& choice : std::as_const(d->sendChoices))
        d->send->addItem(QIcon(), choice.second);
    for (const auto& choice : std::as_const(d->receiveChoices))
        d->receive->addItem(QIcon(), choice.second);

    // Video Stats.
    QWidget* videoContainer = Container(form, "widgetLeftContainer_2", QRect(10, 300, 430, 161));
    QGroupBox* video = Group(videoContainer, "groupBoxVideoStats", Tr("Video Stats"), QRect(0, 0, 430, 161));
    auto* videoGrid = new QGridLayout(video);
    // One caption with its figure. The caption goes into the given column and the figure into the
    // next, which is why the columns used are 0, 2 and 4: "RTT:" sits in column 4 and its value in
    // column 5.
    struct Cell
    {
        int row, column;
        const char* name;
        const char* label;
        const char* start;
    };
    const Cell cells[] = {{0, 0, "W x H:", "labelVideoResolution", "0 x 0"}, {0, 2, "IFrame:", "labelVideoIFrame", "0"},
                          {0, 4, "RTT:", "labelVideoRtt", "0"},               {1, 0, "FPS:", "labelVideoFps", "0"},
                          {1, 2, "FIRs:", "labelVideoFIRs", "0"},            {1, 4, "Ping:", "labelVideoPing", "0"},
                          {2, 0, "Layers:", "labelVideoLayers", "0"},        {2, 2, "NACKs:", "labelVideoNacks", "0"}};
    for (const Cell& cell : cells) {
        videoGrid->addWidget(new QLabel(Tr(cell.name), video), cell.row, cell.column);
        videoGrid->addWidget(value(video, cell.label, QLatin1String(cell.start), false), cell.row, cell.column + 1);
    }

    // Audio Stats.
    QWidget* audioContainer = Container(form, "widgetLeftContainer_3", QRect(10, 470, 430, 81));
    QGroupBox* audio = Group(audioContainer, "groupBoxCpu_2", Tr("Audio Stats"), QRect(0, 0, 430, 81));
    auto* audioRow = new QHBoxLayout(audio);
    audioRow->addWidget(new QLabel(Tr("Echo Coupling:"), audio));
    audioRow->addWidget(value(audio, "labelAudioEchoCoupling", QStringLiteral("0"), false));

    // Participants.
    QWidget* right = Container(form, "widgetRightContainer", QRect(450, 10, 621, 381));
    d->participantsGroup = Group(right, "groupBox_Participants", Tr("Number of participants:"), QRect(8, 10, 601, 351));
    d->table = new QTableWidget(1, 8, d->participantsGroup);
    d->table->setObjectName(QStringLiteral("tableParticipants"));
    d->table->setGeometry(9, 30, 581, 311);
    // The table's figures and names in the window's own family at 8 points. OpenSymbol is a
    // symbol font: where it is installed its letters are serif and unlike the rest of the window,
    // and where it is not the fall-back is whatever fontconfig picks.
    QFont tableFont = form->font();
    tableFont.setPointSize(8);
    d->table->setFont(tableFont);
    d->table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    d->table->verticalHeader()->hide();
    d->table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    d->table->setSelectionBehavior(QAbstractItemView::SelectRows);
    d->table->setSelectionMode(QAbstractItemView::SingleSelection);
    d->table->setShowGrid(false);
    d->table->setHorizontalHeaderLabels(d->headerLabels);
    // The widths add up to 735 pixels against a table 581 wide, so the last columns are reached
    // with the horizontal scroll bar.
    const int widths[] = {130, 70, 80, 90, 60, 55, 100, 150};
    for (int column = 0; column < 8; ++column)
        d->table->setColumnWidth(column, widths[column]);

    // The CPU dial.
    d->gauge = new ZDCallStatisticsWindowCPUGuage(form);
    d->gauge->setObjectName(QStringLiteral("CPUWidget"));
    d->gauge->setGeometry(470, 400, 150, 156);

    // Rate Shaper: Source (row names), Normal (four columns), Retransmit (two).
    QWidget* shaperContainer = Container(form, "widgetLeftContainer_4", QRect(640, 400, 430, 151));
    QGroupBox* shaper = Group(shaperContainer, "groupBoxRateShaper", Tr("Rate Shaper"), QRect(10, 10, 411, 131));
    // Twelve figures in 131 pixels: the groups inside take a smaller font and tight margins.
    QFont small = shaper->font();
    small.setPointSize(8);
    auto* shaperRow = new QHBoxLayout(shaper);
    shaperRow->setContentsMargins(4, 4, 4, 4);
    shaperRow->setSpacing(4);
    // The three inner boxes get an empty rectangle because the row layout positions them.
    QGroupBox* source = Group(shaper, "groupBoxRateShaperSource", Tr("Source"), QRect());
    auto* sourceGrid = new QGridLayout(source);
    // An empty label fills row 0, where the other two boxes have their column titles, so that
    // "Video:" and "App:" line up with rows 1 and 2 there.
    sourceGrid->addWidget(new QLabel(QString(), source), 0, 0);
    sourceGrid->addWidget(new QLabel(Tr("Video:"), source), 1, 0);
    sourceGrid->addWidget(new QLabel(Tr("App:"), source), 2, 0);
    QGroupBox* normal = Group(shaper, "groupBoxRateShaperNormal", Tr("Normal"), QRect());
    auto* normalGrid = new QGridLayout(normal);
    QGroupBox* retransmit = Group(shaper, "groupBoxRateShaperRetransmit", Tr("Retransmit"), QRect());
    auto* retransmitGrid = new QGridLayout(retransmit);
    const char* normalTitles[] = {"Delay", "Packets", "Frms", "Drop"};
    for (int column = 0; column < 4; ++column)
        normalGrid->addWidget(new QLabel(Tr(normalTitles[column]), normal), 0, column);
    retransmitGrid->addWidget(new QLabel(Tr("Delay"), retransmit), 0, 0);
    retransmitGrid->addWidget(new QLabel(Tr("Packets"), retransmit), 0, 1);
    // The first index is the source, video then app, matching the row names in the Source box.
    // Grid row 0 holds the titles, so figures go to row + 1.
    const char* normalLabels[2][4] = {
        {"labelRateShaperVideoNormalDelay", "labelRateShaperVideoNormalPacket", "labelRateShaperVideoNormalFrms",
         "labelRateShaperVideoNormalDrop"},
        {"labelRateShaperAppNormalDelay", "labelRateShaperAppNormalPacket", "labelRateShaperAppNormalFrms",
         "labelRateShaperAppNormalDrop"}};
    const char* retransmitLabels[2][2] = {{"labelRateShaperVideoRetransmitDelay", "labelRateShaperVideoRetransmitPacket"},
                                          {"labelRateShaperAppRetransmitDelay", "labelRateShaperAppRetransmitPacket"}};
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < 4; ++column)
            normalGrid->addWidget(value(normal, normalLabels[row][column], QStringLiteral("0"), false), row + 1, column);
        for (int column = 0; column < 2; ++column)
            retransmitGrid->addWidget(value(retransmit, retransmitLabels[row][column], QStringLiteral("0"), false), row + 1,
                                      column);
    }
    for (QGroupBox* group : {source, normal, retransmit}) {
        group->setFont(small);
        // The cast is valid because each of the three boxes was given a QGridLayout above; a box
        // with another kind of layout must not join this list.
        auto* grid = static_cast<QGridLayout*>(group->layout());
        grid->setContentsMargins(4, 2, 4, 2);
        grid->setVerticalSpacing(0);
        grid->setHorizontalSpacing(6);
    }
    shaperRow->addWidget(source);
    // The stretch of 2 to 1 follows the four columns here against two for Retransmit.
    shaperRow->addWidget(normal, 2);
    shaperRow->addWidget(retransmit, 1);
}

ZDCallStatisticsWindowCPUGuage* ZDCallStatisticsWindow::Gauge() const
{
    return d->gauge;
}

bool ZDCallStatisticsWindow::HostReady() const
{
    return d->hostReady;
}

bool ZDCallStatisticsWindow::RefreshTimerActive() const
{
    return d->refreshTimer->isActive();
}

bool ZDCallStatisticsWindow::PingTimerActive() const
{
    return d->pingTimer->isActive();
}

void ZDCallStatisticsWindow::showEvent(QShowEvent* event)
{
    // Each show starts a fresh session: the dial is reset, the timers restart and a new ping
    // worker replaces the old one. The first poll is due one second later, so figures from an
    // earlier show stay visible until an answer arrives.
    ZDControlledWindowWidget::showEvent(event);
    d->gauge->Reset();
    d->refreshTimer->start(1000);
    d->pingTimer->start(2000);
    d->ping = QSharedPointer<ZDPingWorker>::create();
    // Both signals are connected before the server address is requested, so the worker's reports
    // cannot be missed however quickly the address comes back.
    connect(d->ping.data(), &ZDPingWorker::HostSet, this, [this](bool ok) { d->hostReady = ok; });
    connect(d->ping.data(), &ZDPingWorker::Answered, this, &ZDCallStatisticsWindow::OnPingAnswered);
    d->hostReady = false;
    RefreshServerName(nullptr);
    EnableStatistics(true);
}

void ZDCallStatisticsWindow::hideEvent(QHideEvent* event)
{
    ZDControlledWindowWidget::hideEvent(event);
    d->refreshTimer->stop();
    d->pingTimer->stop();
    // Pairs with the start request in showEvent. Answers to requests sent earlier may still arrive
    // after this and are handled as usual.
    EnableStatistics(false);
}

void ZDCallStatisticsWindow::EnableStatistics(bool enable)
{
    auto* request = new ZDRequestResponseGetCallStatistics(enable ? ZD_CALL_STATISTICS_START : ZD_CALL_STATISTICS_STOP);
    // Logged before the emit, because the request is handed over with the signal and must not be
    // read afterwards.
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting enabledDisabled=%1").arg(request->operation));
    emit SendRequest(request);
}

// Asked at the start of every tick. Once the call is over it ends the polling and closes the
// window, so callers must do nothing more when it returns false.
bool ZDCallStatisticsWindow::StillInCall()
{
    if (ZDIsInCallState(GetActionState()))
        return true;
    // Stopped here directly, so the end of the ticks does not depend on close() leading to a hide
    // event.
    d->refreshTimer->stop();
    d->pingTimer->stop();
    close();
    return false;
}

void ZDCallStatisticsWindow::TimeOut()
{
    if (StillInCall())
        RefreshEndpointStatisitcs(nullptr);
}

void ZDCallStatisticsWindow::TimeOutPing()
{
    if (!StillInCall())
        return;
    // Until the worker has confirmed its host there is nothing to ping, and the label shows "--"
    // in place of an old time.
    if (!d->hostReady || !d->ping) {
        d->Set("labelVideoPing", QStringLiteral("--"));
        return;
    }
    // The answer comes with Answered; a ping still on its way is not doubled.
    d->ping->Ping();
}

void ZDCallStatisticsWindow::OnPingAnswered(double result)
{
    // The sign is tested before the fraction is cut off: -0.5 would otherwise become 0 and read as
    // "< 1" when it means no answer. An answer of 0.4 gives "< 1", and 12.9 gives "12".
    const qint64 ms = result < 0 ? -1 : qint64(result);
    d->Set("labelVideoPing", ms < 0 ? QStringLiteral("--") : ms == 0 ? QStringLiteral("< 1") : QString::number(ms));
}

void ZDCallStatisticsWindow::OnResponse(ZDRequestResponse* response)
{
    if (!response) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL response received"));
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Response received"));
    // Every answer is this window's to free, whenever it comes (after the window was hidden, or
    // after a later request was answered first): nothing else holds it.
    auto* statistics = dynamic_cast<ZDRequestResponseGetCallStatistics*>(response);
    // A null result means another kind of response, which is freed here unread.
    if (!statistics) {
        delete response;
        return;
    }
    // The two Refresh methods take the answer over and delete it, so it must not be touched after
    // either call. Other operations, such as start, stop or a new cap, have nothing to display and
    // are only freed.
    switch (statistics->operation) {
    case ZD_CALL_STATISTICS_GET: RefreshEndpointStatisitcs(statistics); break;
    case ZD_CALL_STATISTICS_GET_SERVER_ADDRESS: RefreshServerName(statistics); break;
    default: delete statistics; break;
    }
}

// Brings a combo box in line with the cap reported by the call, without that counting as a choice
// by the user.
void ZDCallStatisticsWindow::SyncCap(QComboBox* box, const QVector<QPair<int, QString>>& choices, int reported)
{
    const int current = box->currentIndex();
    // The box may have no selection (index -1), in which case the first entry stands in for it.
    // The list must therefore not be empty.
    const int shown = choices[current >= 0 && current < choices.size() ? current : 0].first;
    if (shown == reported)
        return;
    // A cap that is not in the list falls back to entry 0, "Auto". For sending, 600 selects index
    // 3, while 512 selects index 0; for receiving, 400 also ends at "Auto" because that list has
    // no such entry.
    int index = 0;
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].first == reported) {
            index = i;
            break;
        }
    // Without the block, setCurrentIndex would trigger SetVideoSendMax or SetVideoRecvMax and send
    // the reported cap straight back as a new request. The former blocking state is restored, not
    // simply switched off.
    const bool blocked = box->blockSignals(true);
    box->setCurrentIndex(index);
    box->blockSignals(blocked);
}

void ZDCallStatisticsWindow::RefreshEndpointStatisitcs(ZDRequestResponseGetCallStatistics* s)
{
    // The timer calls this with null to ask for figures; the answer arrives later through
    // OnResponse and comes back here as a non-null argument.
    if (!s) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting number of particpants"));
        auto* request = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_GET);
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting number of particpants"));
        emit SendRequest(request);
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received data with which to update number of particpants"));
    d->Set("labelBandwidthSendVideoActual", Unsigned(s->videoSendKbps));
    d->Set("labelBandwidthSendAudioActual", Unsigned(s->audioSendKbps));
    d->Set("labelBandwidthSendAppActual", Unsigned(s->applicationSendKbps));
    d->Set("labelBandwidthSendTotalAvailable", Unsigned(s->availableSendKbps));
    d->Set("labelBandwidthSendTotalActual", Unsigned(s->totalSendKbps));
    d->Set("labelBandwidthReceiveVideoActual", Unsigned(s->videoReceiveKbps));
    d->Set("labelBandwidthReceiveAudioActual", Unsigned(s->audioReceiveKbps));
    d->Set("labelBandwidthReceiveAppActual", Unsigned(s->applicationReceiveKbps));
    d->Set("labelBandwidthReceiveTotalAvailable", Unsigned(s->availableReceiveKbps));
    d->Set("labelBandwidthReceiveTotalActual", Unsigned(s->totalReceiveKbps));
    // Skipped while one of the cap setters is in the middle of its emit.
    if (!d->sendingLimit) {
        SyncCap(d->send, d->sendChoices, s->sendMaximumKbps);
        SyncCap(d->receive, d->receiveChoices, s->receiveMaximumKbps);
    }
    d->Set("labelVideoResolution", Unsigned(s->encodeWidth) + QStringLiteral(" x ") + Unsigned(s->encodeHeight));
    d->Set("labelVideoFps", Unsigned(s->frameRates[0]) + QLatin1Char('/') + Unsigned(s->frameRates[1]) + QLatin1Char('/') +
                                Unsigned(s->frameRates[2]));
    d->Set("labelVideoIFrame", Unsigned(s->intraFrames));
    d->Set("labelVideoFIRs", Unsigned(s->firs));
    d->Set("labelVideoNacks", Unsigned(s->nacks));
    d->Set("labelVideoRtt", Unsigned(s->mediaRoundTripMs));
    // The second element is shown first: encoderLayers of {3, 2} reads "2/3".
    d->Set("labelVideoLayers", Unsigned(s->encoderLayers[1]) + QLatin1Char('/') + Unsigned(s->encoderLayers[0]));
    d->Set("labelRateShaperVideoNormalDelay", Unsigned(s->videoNormalQueue.delay));
    d->Set("labelRateShaperVideoNormalPacket", Unsigned(s->videoNormalQueue.packets));
    d->Set("labelRateShaperVideoNormalFrms", Unsigned(s->videoNormalQueue.frames));
    d->Set("labelRateShaperVideoNormalDrop", Unsigned(s->videoNormalQueue.drops));
    d->Set("labelRateShaperAppNormalDelay", Unsigned(s->applicationNormalQueue.delay));
    d->Set("labelRateShaperAppNormalPacket", Unsigned(s->applicationNormalQueue.packets));
    d->Set("labelRateShaperAppNormalFrms", Unsigned(s->applicationNormalQueue.frames));
    d->Set("labelRateShaperAppNormalDrop", Unsigned(s->applicationNormalQueue.drops));
    d->Set("labelRateShaperVideoRetransmitDelay", Unsigned(s->videoRetransmitDelay));
    d->Set("labelRateShaperVideoRetransmitPacket", Unsigned(s->videoRetransmitPackets));
    d->Set("labelRateShaperAppRetransmitDelay", Unsigned(s->applicationRetransmitDelay));
    d->Set("labelRateShaperAppRetransmitPacket", Unsigned(s->applicationRetransmitPackets));
    // Printed as a signed number, unlike the other figures, so a negative value keeps its minus
    // sign.
    d->Set("labelAudioEchoCoupling", QString::number(s->audioStatistic));
    d->gauge->SetValue(s->cpuUtilisation);

    const int count = s->participants.size();
    QStringList rows;
    d->participantsGroup->setTitle(QStringLiteral("Number of participants:") + QString::number(count));
    // Shrinking the table deletes the items of the dropped rows; with no participants it becomes
    // empty.
    d->table->setRowCount(count);
    for (int row = 0; row < count; ++row) {
        const QSharedPointer<ZDParticipantStatistics>& p = s->participants[row];
        if (!p)
            continue;
        // In the order of the header labels. The seventh cell joins three frame rates, received,
        // decoded and rendered, for example "30/30/29".
        const QString cells[8] = {p->displayName,
                                  Unsigned(p->videoWidth) + QLatin1Char('x') + Unsigned(p->videoHeight),
                                  Unsigned(p->videoReceiveKbps),
                                  Unsigned(p->audioReceiveKbps),
                                  Unsigned(p->firs),
                                  Unsigned(p->nacks),
                                  Unsigned(p->frameRateReceived) + QLatin1Char('/') + Unsigned(p->frameRateDecoded) +
                                      QLatin1Char('/') + Unsigned(p->frameRateRendered),
                                  p->uri};
        // The table owns each item and deletes the one it replaces, so new items at every refresh
        // do not pile up.
        for (int column = 0; column < 8; ++column)
            d->table->setItem(row, column, new QTableWidgetItem(cells[column]));
        // The end pointer is exclusive, so cells 0 to 6 go into the log and the URI in cell 7 is
        // left out.
        rows << QStringList(cells, cells + 7).join(QLatin1Char('|'));
    }
    // What the window shows, once a tick while it is open: the figures a support request asks for.
    // Send: the video rate, then the Send row's "Actual" (every medium); the ping as "Ping:" shows it.
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Conference Status: send %1 kbps (actual %2), %3, receive %4 kbps, ping %5; %6")
                            .arg(Unsigned(s->videoSendKbps), Unsigned(s->totalSendKbps), d->Text("labelVideoResolution"),
                                 Unsigned(s->videoReceiveKbps), d->Text("labelVideoPing"), rows.join(QStringLiteral("; "))));
    delete s;
}

void ZDCallStatisticsWindow::RefreshServerName(ZDRequestResponseGetCallStatistics* s)
{
    // Called with null from showEvent to ask for the address, then with the answer to pass it to
    // the ping worker.
    if (!s) {
        auto* request = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_GET_SERVER_ADDRESS);
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting host name"));
        emit SendRequest(request);
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received host for ping"));
    if (d->ping) {
        // One byte per character, as the address is handed to the socket layer.
        const QString host = QString::fromLatin1(s->server.toLatin1());
        // Cleared before SetHost, not after, so that a HostSet signal raised during the call is
        // not overwritten. Pings pause until that signal arrives.
        d->hostReady = false;
        d->ping->SetHost(host);
    }
    delete s;
}

void ZDCallStatisticsWindow::SetVideoSendMax(int index)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting video send max"));
    // A combo box reports -1 when it has no selection, and that must not reach the list lookup.
    if (index < 0 || index >= d->sendChoices.size()) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Invalid index"));
        return;
    }
    // Raised only around the emit, so later answers can again move the box to the cap actually
    // reported.
    d->sendingLimit = true;
    // A new request for every change: the bridge applies it on its own thread and frees it.
    auto* limit = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_SET_SEND_MAXIMUM);
    limit->sendMaximumKbps = d->sendChoices[index].first;
    emit SendRequest(limit);
    d->sendingLimit = false;
}

void ZDCallStatisticsWindow::SetVideoRecvMax(int index)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting video recv max"));
    if (index < 0 || index >= d->receiveChoices.size()) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Invalid index"));
        return;
    }
    d->sendingLimit = true;
    auto* limit = new ZDRequestResponseGetCallStatistics(ZD_CALL_STATISTICS_SET_RECEIVE_MAXIMUM);
    // The index refers to the receive list, which is shorter than the send list: index 5 is "Min"
    // here but 200 kbps there.
    limit->receiveMaximumKbps = d->receiveChoices[index].first;
    emit SendRequest(limit);
    d->sendingLimit = false;
}
