// The daemon-socket transport: the envelope sent over a plain TCP connection
// to the storage system's API daemon, framed by the "ULDARI-D/1.0" line
// protocol (a short request header with the credentials and the length, a
// reply header with the status and the length).
#pragma once

#include <stddef.h>

#include "apiclient/kestro_server.h"
#include "apiclient/shttpc.h"

extern "C" {

// Opens the connection: 0 with *conn set, or a negative failure number (-2
// when host is not a dotted IPv4 address, else the negated socket error).
int kestro_vsm_socket_open(const char *user, const char *password, const char *host, int port,
                           int timeout_sec, shttpc_conn **conn);

// Sends the request header and the envelope and reads the reply header. 200
// with the reply's length in *contentLength and the connection at the reply;
// else the status the daemon answered or the client's own code (551 up).
int kestro_vsm_exchange(shttpc_conn *conn, const char *user, const char *password, const char *envelope,
                        size_t length, long long *contentLength);

// One invocation over the daemon socket; always a results element unless
// memory for the failure element runs out.
kestro_elem *kestro_daemon_invoke(kestro_server *server, kestro_elem *request);

// Closes the handle's daemon connection if one is open.
void kestro_daemon_close(kestro_server *server);

}  // extern "C"
