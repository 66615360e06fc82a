// Everything the Media Foundation layer offers, in one include.
#pragma once

#include "tsmf/attributes.h"
#include "tsmf/errors.h"
#include "tsmf/guids.h"
#include "tsmf/media_buffer.h"
#include "tsmf/media_type.h"
#include "tsmf/platform.h"
#include "tsmf/sample.h"
#include "tsmf/sink_writer.h"
