// Small helpers shared by the transport tests.
#pragma once

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "apiclient/shttpc.h"

namespace transport_test {

// The port comes in host byte order; port and address are stored in network order, as the socket
// calls expect.
inline sockaddr_in loopback4(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

struct AddrFree {
    void operator()(addrinfo *a) const { freeaddrinfo(a); }
};
using Addr = std::unique_ptr<addrinfo, AddrFree>;

// A numeric address resolved as the HTTP layer resolves names.
inline Addr resolve(const char *host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // No name lookup takes place: a host name such as "localhost" fails and yields a null Addr.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *found = nullptr;
    std::string p = std::to_string(port);
    if (getaddrinfo(host, p.c_str(), &hints, &found) != 0) return nullptr;
    return Addr(found);
}

// Runs when a non-null Conn is destroyed or reset, so call release() before closing the connection
// by hand.
struct ConnClose {
    void operator()(shttpc_conn *c) const { shttpc_close(c); }
};
using Conn = std::unique_ptr<shttpc_conn, ConnClose>;

}  // namespace transport_test
