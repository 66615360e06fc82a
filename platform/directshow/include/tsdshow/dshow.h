// Everything the DirectShow layer offers, in one include.
#pragma once

#include <tscom/com.h>

#include "tsdshow/automation.h"
#include "tsdshow/capture_interfaces.h"
#include "tsdshow/classes.h"
#include "tsdshow/dialog.h"
#include "tsdshow/errors.h"
#include "tsdshow/event_codes.h"
#include "tsdshow/filter_interfaces.h"
#include "tsdshow/graph_interfaces.h"
#include "tsdshow/media_types.h"
#include "tsdshow/monikers.h"
#include "tsdshow/property_frame.h"
#include "tsdshow/property_pages.h"
#include "tsdshow/registration.h"
#include "tsdshow/sample_grabber.h"
#include "tsdshow/sample_interfaces.h"
