// Snapshot removal; the public side is wbemuldari/snapshot_removal.h.
#pragma once

#include "wbemuldari/snapshot_removal.h"

// Splits a backing-snapshot path /vol/<volume>/.snapshot/<snapshot>/... in
// place at its slashes (runs of slashes count as one) and points *volume and
// *snapshot into it. A failure sets status with the step that failed and
// leaves both out-parameters NULL; path may be NULL (which fails).
void decodeBackingSnapshot(char *path, ULDARStatus *status, char **volume, char **snapshot);
