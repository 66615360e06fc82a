// Everything the filter base classes offer, in one include.
#pragma once

#include "tsbase/am_event.h"
#include "tsbase/am_thread.h"
#include "tsbase/crit_sec.h"
#include "tsbase/unknown.h"
