// The toolkit's custom COM interfaces and class identifiers, for modules and hosts.
#pragma once

#include "tessaro/frame_dropper.h"
#include "tessaro/mjpg_filter.h"
#include "tessaro/text_additor.h"
