// The kernel stand-in as a whole.
#pragma once

#include "platform/nt/boot.h"
#include "platform/nt/io.h"
#include "platform/nt/kernel.h"
#include "platform/nt/memory.h"
#include "platform/nt/object.h"
#include "platform/nt/pnp.h"
#include "platform/nt/status.h"
