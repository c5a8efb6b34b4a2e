// Sending one API request to a storage system over the transport its handle
// names: HTTP or HTTPS, or the daemon socket.
#pragma once

#include "apiclient/kestro_server.h"

extern "C" {

// Sends one API request and returns its results element (always, except for
// a null argument or no memory for a failure element). The request stays the
// caller's and unchanged, unless it is itself named "kestro".
kestro_elem *kestro_server_invoke_elem(kestro_server *server, kestro_elem *request);

}  // extern "C"
