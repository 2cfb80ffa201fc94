#pragma once

// Table positions are a core type; the toolkit names it here too.
#include "platform/NSIndexPath.h"
