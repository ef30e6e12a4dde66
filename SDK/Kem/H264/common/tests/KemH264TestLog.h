// The log messages of one category while the capture lives.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemLogListener.h"

// Registers a log listener on construction and collects the text of the records it receives until
// destruction, which undoes the steps in reverse order.
struct LogCapture
{
    explicit LogCapture(int category)
    {
        EXPECT_TRUE(KemLogInitialize());
        // The listener carries this object's address as its context, so the capture must stay in
        // place, neither copied nor moved.
        KemLogListenerConstruct(&listener, &Record, this, KemAllocatorGetDefault());
        KemLogListenerSetCategoryLevels(&listener, KEM_LOG_LEVEL_MASK_ALL, category);
        EXPECT_TRUE(KemLogAddListener(&listener));
    }
    ~LogCapture()
    {
        KemLogRemoveListener(&listener);
        KemLogListenerDestruct(&listener);
        KemLogUninitialize();
    }
    static void Record(KemLogListener* l, const KemLogRecord* record)
    {
        static_cast<LogCapture*>(l->context)->messages.push_back(record->message);
    }
    KemLogListener listener;
    std::vector<std::string> messages;
};
