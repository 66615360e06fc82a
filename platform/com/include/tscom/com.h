// Everything the COM layer offers, in one include.
#pragma once

#include "tscom/dib.h"
#include "tscom/global_memory.h"
#include "tscom/guid.h"
#include "tscom/hresult.h"
#include "tscom/kernel.h"
#include "tscom/registry.h"
#include "tscom/runtime.h"
#include "tscom/strings.h"
#include "tscom/types.h"
#include "tscom/unknown.h"
