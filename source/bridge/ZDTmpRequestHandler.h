// Lecture commands that arrive as private chat lines ("@LectureOn", "@Presenter", …) become the
// lecture OUT events the library would report, handed to the OUT callback it is given (the
// bridge's) delayMs later on the thread the handler lives on.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QObject>
#include <QVector>

#include "ZivraClient.h"

class ZDTmpRequestHandler : public QObject
{
    Q_OBJECT

public:
    ZDTmpRequestHandler(ZivraClientOutEventCallback callback, int delayMs, QObject* parent = nullptr);

    // Copies the event's record and processes the queue later; any thread.
    void QueueEvent(int event, const void* data, int size);

    // The lecture command class of a chat text: 0 "@LectureOn", 1 "@LectureOff", 2 "@Presenter",
    // 5 "@ClearHand", 3 "@LectureOnPresenter", 4 "@PresenterNone", 6 anything else.
    static int CommandOf(const QByteArray& text);

public slots:
    void OnProcessEvents();

private:
    struct Queued
    {
        int event;
        QByteArray data;
    };
    void RunCommand(const QByteArray& record);

    ZivraClientOutEventCallback callback;
    int delayMs;
    QMutex lock;
    QVector<Queued> queue;
};
