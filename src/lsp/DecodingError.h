#pragma once

// The strict readers and their error live in platform/StrictJson.h, one
// reader for every JSON the system reads; this name stays for the protocol's code.
#include "platform/StrictJson.h"
