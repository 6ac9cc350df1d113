// The tokenizer stands on the foundation alone: the storage layer is above
// it for this check.
#pragma once

#include "engine/storage/zdsrTypes.h"
