// The two wire protocols: reading a request off a connection and framing a reply.
#pragma once

#include <string>

#include "net.h"
#include "vrexsim/server.h"

namespace vrexsim::detail {

// A request as read off the wire. `dropped`: nothing worth answering arrived.
// `status` other than 200: refuse with it, the body unread or unusable.
struct WireRequest {
    bool dropped = false;
    int status = 200;
    std::string user, password;
    std::string body;
};

WireRequest readHttpRequest(Reader &r);
WireRequest readDaemonRequest(Reader &r);

// What goes back.
struct Answer {
    enum class Mode {
        Body,       // status 200 with the body and its length
        Status,     // a bare status, no body
        Close,      // nothing at all
        Truncated,  // the full length announced, half the body sent
        NoLength,   // the body without its length; the close ends it
    };
    Mode mode = Mode::Body;
    int status = 200;
    std::string body;
};

std::string httpReply(const Answer &a);
std::string daemonReply(const Answer &a);

// Fills `a` for a fault that replaces the normal reply and returns true; false
// when the fault needs the normal reply first (the mode is then set already).
bool fillFaultAnswer(const Fault &f, const std::string &xmlns, Answer &a);

}  // namespace vrexsim::detail
