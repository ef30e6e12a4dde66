/*
 * Collects events from any thread and later, on its own thread, turns the private chat lines among
 * them into lecture events for the callback. QueueEvent copies and schedules, OnProcessEvents
 * drains the queue under the lock, and RunCommand checks each record, has CommandOf classify its
 * text and calls back. Events of other kinds are dropped at the drain.
 */
#include "source/bridge/ZDTmpRequestHandler.h"

#include <QMutexLocker>
#include <QTimer>
#include <cstring>

#include "source/shell/ZDLog.h"

ZDTmpRequestHandler::ZDTmpRequestHandler(ZivraClientOutEventCallback cb, int delay, QObject* parent)
    : QObject(parent), callback(cb), delayMs(delay)
{
}

void ZDTmpRequestHandler::QueueEvent(int event, const void* data, int size)
{
    {
        QMutexLocker guard(&lock);
        queue.append({event, data && size > 0 ? QByteArray(static_cast<const char*>(data), size) : QByteArray()});
    }
    // The timer needs the handler's event loop, so the call hops to that thread first. Each event
    // gets a timer, but the first to fire drains everything: with a delay of 100 ms, events queued
    // at 0 and 90 both run at about 100.
    QMetaObject::invokeMethod(this, [this] {
        QTimer::singleShot(delayMs, this, &ZDTmpRequestHandler::OnProcessEvents);
    }, Qt::QueuedConnection);
}

int ZDTmpRequestHandler::CommandOf(const QByteArray& text)
{
    static const char* const kCommands[] = {"@LectureOn", "@LectureOff", "@Presenter", "@ClearHand",
                                            "@LectureOnPresenter", "@PresenterNone"};
    static const int kClasses[] = {0, 1, 2, 5, 3, 4};
    // The whole text must match, case included: a trailing blank already gives 6.
    for (int i = 0; i < 6; ++i)
        if (text == kCommands[i])
            return kClasses[i];
    return 6;
}

void ZDTmpRequestHandler::OnProcessEvents()
{
    // Held through the callbacks, so the callback must not call QueueEvent on this thread: the
    // mutex is not recursive.
    QMutexLocker guard(&lock);
    for (const Queued& queued : queue)
        if (queued.event == ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT)
            RunCommand(queued.data);
    queue.clear();
}

void ZDTmpRequestHandler::RunCommand(const QByteArray& record)
{
    if (record.size() < int(sizeof(ZivraClientChatRecord))) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Private chat record of %1 bytes is shorter than %2: dropped")
                                 .arg(record.size())
                                 .arg(sizeof(ZivraClientChatRecord)));
        return;
    }
    ZivraClientChatRecord chat;
    std::memcpy(&chat, record.constData(), sizeof chat);
    // The text may fill its array without a terminating zero.
    const QByteArray text(chat.text, int(strnlen(chat.text, sizeof chat.text)));
    const int command = CommandOf(text);
    auto stage = [this](uint32_t value) {
        ZivraClientOutEventLectureModeStage payload{value};
        callback(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE, &payload, sizeof payload, nullptr);
    };
    // The whole sender identity (up to 256 bytes), so the receiver can tell whether it is the
    // local user.
    auto presenter = [this, &chat](bool named) {
        ZivraClientOutEventLectureModePresenter payload{};
        if (named)
            std::memcpy(payload.presenter, chat.senderUri, strnlen(chat.senderUri, sizeof payload.presenter - 1));
        callback(ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED, &payload, sizeof payload, nullptr);
    };
    switch (command) {
    case 0: stage(0); break;
    case 1: stage(10); break;
    case 2: presenter(true); break;
    case 3:
        stage(0);
        presenter(true);
        break;
    case 4: presenter(false); break;
    case 5: callback(ZIVRA_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED, nullptr, 0, nullptr); break;
    default: break;
    }
}
