// plimo-cli-bus.so: listen and recognize --announce (cli/modules.h).
#include "cli/bus_cli.h"
#include "cli/modules.h"

int PlimoCliListen(const CommandArgs& args)
{
    return RunListen(args);
}

int PlimoCliSend(const CommandArgs& args)
{
    return RunSend(args);
}

// Gives up ownership through a raw pointer, so the caller must delete the announcer;
// StartAnnouncer does so by wrapping it.
IGestureAnnouncer* PlimoCliStartAnnouncer(const COptions& options)
{
    return StartBusAnnouncer(options).release();
}
