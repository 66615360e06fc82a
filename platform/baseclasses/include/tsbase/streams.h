// Everything the filter base classes offer, in one include.
#pragma once

#include <tsdshow/dshow.h>

#include "tsbase/am_event.h"
#include "tsbase/am_thread.h"
#include "tsbase/base_allocator.h"
#include "tsbase/base_filter.h"
#include "tsbase/base_input_pin.h"
#include "tsbase/base_output_pin.h"
#include "tsbase/base_pin.h"
#include "tsbase/base_property_page.h"
#include "tsbase/class_factory.h"
#include "tsbase/crit_sec.h"
#include "tsbase/dll_entry.h"
#include "tsbase/dll_setup.h"
#include "tsbase/enum_media_types.h"
#include "tsbase/enum_pins.h"
#include "tsbase/media_sample.h"
#include "tsbase/media_type.h"
#include "tsbase/mem_allocator.h"
#include "tsbase/source.h"
#include "tsbase/source_stream.h"
#include "tsbase/trans_in_place_filter.h"
#include "tsbase/unknown.h"
