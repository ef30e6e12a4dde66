#include "source/messages/ZDAttendee.h"
