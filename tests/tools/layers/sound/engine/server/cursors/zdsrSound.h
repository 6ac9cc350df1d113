// A server header that uses the layers below it and its own.
#pragma once

#include "engine/base/zdllException.h"
#include "engine/mapping/zdsdFieldMapperBase.h"
#include "engine/server/objects/zdsdServerEngine.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "zdsrSoundBeside.h"
