// What the headset logic needs of the client: the microphone's mute state, answering or
// declining a call, leaving the conference, and the log.
#pragma once

class IBackendHelper
{
public:
    // True when the client's microphone is muted (false when the client cannot say).
    virtual bool IsMicrophoneMuted() = 0;
    virtual void SetMicrophoneMute(bool muted) = 0;
    // Answers (true) or declines (false) the ringing call.
    virtual void AnswerOrDecline(bool answer) = 0;
    virtual void LeaveConference() = 0;
    // One log line (levels 1 error, 3 information).
    virtual void Log(int level, const char* file, int line, const char* function, const char* text) = 0;
    virtual ~IBackendHelper() = default;
};
