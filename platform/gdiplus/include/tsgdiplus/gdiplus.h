// Everything the imaging layer offers, in one include.
#pragma once

#include "tsgdiplus/bitmap.h"
#include "tsgdiplus/flat.h"
#include "tsgdiplus/types.h"
