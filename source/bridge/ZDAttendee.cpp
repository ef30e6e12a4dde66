#include "source/bridge/ZDAttendee.h"
