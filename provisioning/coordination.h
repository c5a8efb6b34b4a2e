// The coordination registries; their exported interface is the public header.
#pragma once

#include <wbemuldari/coordination.h>
