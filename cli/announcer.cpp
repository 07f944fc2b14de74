/*
 * Fetches the bus part of gesture announcing from its module only when --announce is given.
 * Otherwise callers hold a null announcer, which AnnounceGesture accepts and counts as success, so
 * they need no check of their own.
 */
#include "cli/announcer.h"

#include "cli/modules.h"
#include "cli/options.h"

std::unique_ptr<IGestureAnnouncer> StartAnnouncer(const COptions& options)
{
    if (!options.Has("announce")) {
        if (options.Has("bus") || options.Has("wait-peers"))
            throw CUsageError("--bus and --wait-peers go with --announce");
        return nullptr;
    }
    auto start =
        CliModuleFunction<decltype(PlimoCliStartAnnouncer)>("bus", "PlimoCliStartAnnouncer");
    // The module hands back a raw pointer, and ownership is taken here.
    return std::unique_ptr<IGestureAnnouncer>(start(options));
}

bool AnnounceGesture(IGestureAnnouncer* announcer, const std::string& name)
{
    if (!announcer || name.empty())
        return true;
    return announcer->Announce(name);
}
