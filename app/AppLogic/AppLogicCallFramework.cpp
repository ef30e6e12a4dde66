// The media framework's part of a call as the call roads reach it. The media part of the logic
// fills this table with its own steps; until an entry is filled it counts as a failed step, so
// a join ends cleanly with its failure exit.
#include "app/AppLogic/AppLogicCall.h"

const AppLogicCallFramework* AppLogicCallDefaultFramework()
{
    static const AppLogicCallFramework table{};
    return &table;
}
