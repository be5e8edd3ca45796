// The tests reach each model as the device connection does: through a holder built from the
// model's type word.
#pragma once

#include "device/modelholder.h"

inline CModelHolder Holder(int32_t typeWord) {
    CModelHolder holder;
    holder.SetModel(typeWord);
    return holder;
}
