// The log category of the ZCAP modules ("AppZcap").
#pragma once

int AppZcapGetLogCategory();
