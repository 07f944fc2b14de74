// recognize --announce: the gesture announcer, whose bus part lives in plimo-cli-bus.so.
#pragma once

#include <memory>
#include <string>

class COptions;

// Sends "PlimoGesture=<name>" on the bus for each gesture named.
class IGestureAnnouncer {
public:
    virtual ~IGestureAnnouncer() = default;  // leaves the bus
    // Sends "PlimoGesture=<name>"; false, with a message on stderr, when it reached no
    // application.
    virtual bool Announce(const std::string& name) = 0;
};

// How long `recognize --announce` waits for peers before its first announcement.
inline constexpr int kPeerWaitMs = 5000;

// For `recognize`: with --announce, loads the bus module, joins --bus and waits for
// --wait-peers peers (default 1, warning on stderr when they do not all come in time);
// without it, null, and no Qt is loaded. --bus and --wait-peers without --announce are
// usage errors.
std::unique_ptr<IGestureAnnouncer> StartAnnouncer(const COptions& options);
// Announces `name` (nothing for a rejected stroke's empty name); false, with a message on
// stderr, when the announcement reached no application.
bool AnnounceGesture(IGestureAnnouncer* announcer, const std::string& name);
