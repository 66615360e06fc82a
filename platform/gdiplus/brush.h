// SolidFillObject: what a GpSolidFill (and so a GpBrush) handle points at.
#pragma once

#include "tsgdiplus/types.h"

namespace tsgdip {

struct SolidFillObject final : GpSolidFill {
    Gdiplus::ARGB color = 0;
};

inline const SolidFillObject* AsSolidFill(const GpBrush* brush) {
    return static_cast<const SolidFillObject*>(static_cast<const GpSolidFill*>(brush));
}

}  // namespace tsgdip
