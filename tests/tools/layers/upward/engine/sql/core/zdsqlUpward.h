// The node base reaching up into the expressions: the layering check must
// refuse it.
#pragma once

#include "engine/sql/expressions/zdsqlCondExp.h"
