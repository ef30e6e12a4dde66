/*
 * Has the logging macro generate AppZcapGetLogCategory from a name and a description.
 */
#include "app/Zcap/AppZcapLog.h"

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(AppZcapGetLogCategory, "AppZcap", "XML-based application protocol")
